// main.cc: the hullmix program: the help check, then the editor under the fatal report.
#include "editor.h"
#include "presenter.h"
#include "program.h"
#include "screen.h"

int main(int argc, char** argv) {
  if (answer_help_or_version(argc, argv, "hullmix", hullmix_usage)) return 0;
  return run_program(hullmix_module, argc, argv, run_editor, screen_device(editor_screen_fit));
}
