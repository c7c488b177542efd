"""facts.py: the programs' facts (sizes, positions, file names, the label and hull tables, race names,
screen and report texts, error messages) as the built print_facts program prints them from the programs'
own headers, so that no script keeps a copy. Read once per build directory.

    F = facts.load(bin_dir)
    F.picmove.picture_size, F.opslabel.label_table[0].label, F.common.error_messages.err_file_not_found

The names are those of the headers, grouped as common, backups, hullmix, picmove and opslabel, and keys: the
terminal key sequences (bytes, the text a keypad key types, or the key's name and modifier), the PC scan
codes of each key plain and with Shift, Ctrl or Alt, the key texts by their names (key_up, ...), and the
brackets of a paste with the terminal mode that asks for them (paste_start, paste_mode_on, ...). Texts are str;
facts.raw(text) gives the bytes the programs write.
"""
import json
import os
import subprocess
import types

_loaded = {}


def load(bin_dir):
    """The facts of the programs built into bin_dir. Raises RuntimeError when print_facts is missing or
    fails, so that whatever needs the facts stops there instead of going on without them."""
    program = os.path.join(os.path.abspath(bin_dir), "print_facts")
    if program not in _loaded:
        try:
            done = subprocess.run([program], stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                  check=False)
        except OSError as e:
            raise RuntimeError(f"cannot run {program} (is the build complete?): {e}") from e
        if done.returncode != 0:
            raise RuntimeError(f"{program} failed with status {done.returncode}: {done.stderr!r}")
        _loaded[program] = json.loads(done.stdout, object_hook=lambda d: types.SimpleNamespace(**d))
    return _loaded[program]


def raw(text):
    """The bytes of a text fact as the programs write it (print_facts keeps every byte as one character)."""
    return text.encode("latin-1")



def module_name(f, program):
    """The module name the fatal report of `program` (e.g. "opslabel") gives, in the facts `f`."""
    return getattr(getattr(f, program), program + "_module")


def fatal_report_head(f, error, module):
    """The line of the fatal report of error `error` (its name, e.g. "err_file_not_found") in the module
    named `module`, up to its address, in the facts `f`."""
    c = f.common
    return (getattr(c.error_messages, error) + c.fatal_in_module + module.ljust(c.module_field) +
            c.fatal_at_address)
