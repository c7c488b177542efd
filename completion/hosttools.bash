# hosttools.bash: bash completion of hullmix, picmove and opslabel: their options, the values of those that
# take one, and directories for the game directory (only directories after "--").
#
# The options are read from the program's own --help each time, so that an option a program gains is
# offered with no change here. Its option block has one line per option, "  -n, --dry-run  help" or
# "      --help  help", the value's name after a blank ("--suffix SUFFIX") or in brackets after "="
# ("--backup[=CONTROL]"); further lines of a help text are indented deeper. A value named FILE completes
# to file names, one named DIR or DIRECTORY to directories; a bracketed value to the words the program
# lists when it refuses one ("Valid arguments are:", then lines "  - 'none', 'off'"); any other to nothing.
#
# bash-completion loads it by the name of the program being completed, and it sets the completion of all
# three; it can also be sourced.

# Fills _hosttools_kind, by option name, with the kind of value each option of program $1 takes: "" none,
# " NAME" one in the next word or after "=", "[=NAME]" one only after "=".
_hosttools_read_options() {
  _hosttools_kind=()
  local line in_block=0 kind
  local short_row='^  (-[^- ]), (--[^ []*)(\[=[^] ]+\]| [^ ]+)?(  |$)'
  local long_row='^      (--[^ []*)(\[=[^] ]+\]| [^ ]+)?(  |$)'
  while IFS= read -r line; do
    if ((!in_block)); then
      [[ $line == "Options:" ]] && in_block=1
      continue
    fi
    [[ -z $line ]] && break
    if [[ $line =~ $short_row ]]; then
      kind=${BASH_REMATCH[3]}
      _hosttools_kind[${BASH_REMATCH[1]}]=$kind
      _hosttools_kind[${BASH_REMATCH[2]}]=$kind
    elif [[ $line =~ $long_row ]]; then
      _hosttools_kind[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
    fi
  done < <(command -- "$1" --help 2>/dev/null </dev/null)
}

# Whether option $1 of the program takes a value.
_hosttools_takes_value() {
  [[ -n $1 && -n ${_hosttools_kind[$1]} ]]
}

# Sets COMPREPLY to the values of option $2 of program $1 that start with $3, each after the prefix $4.
_hosttools_values() {
  local kind=${_hosttools_kind[$2]} name word line listing=0
  local -a words=()
  name=${kind#" "}
  name=${name#"[="}
  name=${name%"]"}
  if [[ $name == FILE || $name == *_FILE ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t words < <(compgen -f -- "$3")
  elif [[ $name == DIR || $name == DIRECTORY || $name == *_DIR || $name == *_DIRECTORY ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t words < <(compgen -d -- "$3")
  elif [[ $kind == "[="* && $2 == --* ]]; then
    # "/" starts no word a program takes, so the program refuses it, before it touches a file, with the
    # list of those it takes; "--" and a directory that cannot exist stop it should it take "/" after all.
    while IFS= read -r line; do
      if [[ $line == "Valid arguments are:" ]]; then
        listing=1
      elif ((listing)) && [[ $line == "  - "* ]]; then
        while [[ $line =~ \'([^\']*)\' ]]; do
          word=${BASH_REMATCH[1]}
          [[ $word == "$3"* ]] && words+=("$word")
          line=${line#*"'$word'"}
        done
      else
        listing=0
      fi
    done < <(command -- "$1" "$2=/" -- /dev/null/none 2>&1 >/dev/null </dev/null)
  fi
  COMPREPLY=("${words[@]/#/$4}")
}

# The completion function: $1 the program, $2 the word before the cursor, $3 the word before that one.
_hosttools() {
  local program=$1 cur=$2 prev=$3 word i ended=0 value_of=""
  local -A _hosttools_kind=()
  COMPREPLY=()
  # A program typed as ~/bin/picmove is run by its expanded name.
  # shellcheck disable=SC2088  # the tilde as typed, which is not expanded in COMP_WORDS
  [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
  _hosttools_read_options "$program"

  # The words before the current one. "--" ends the options, unless it is an option's value; value_of is
  # the option whose value the next word is. Bash splits "--backup=t" into "--backup", "=" and "t" while
  # "=" is among COMP_WORDBREAKS, as it is by default.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((ended)); then
      continue
    elif [[ $word == "=" && ${COMP_WORDS[i - 1]} == --* ]] && _hosttools_takes_value "${COMP_WORDS[i - 1]}"
    then
      value_of=${COMP_WORDS[i - 1]}
    elif [[ -n $value_of ]]; then
      value_of=""
    elif [[ $word == "--" ]]; then
      ended=1
    elif [[ -n $word && ${_hosttools_kind[$word]} == " "* ]]; then
      value_of=$word
    fi
  done

  if ((!ended)); then
    if [[ $cur == "=" && $prev == --* ]] && _hosttools_takes_value "$prev"; then
      _hosttools_values "$program" "$prev" "" ""
      return
    elif [[ -n $value_of ]]; then
      _hosttools_values "$program" "$value_of" "$cur" ""
      return
    elif [[ $cur == --*=* ]] && _hosttools_takes_value "${cur%%=*}"; then
      _hosttools_values "$program" "${cur%%=*}" "${cur#*=}" "${cur%%=*}="
      return
    elif [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "${!_hosttools_kind[*]}" -- "$cur")
      return
    fi
  fi
  # The game directory.
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}

complete -F _hosttools hullmix picmove opslabel
