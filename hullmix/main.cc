// main.cc: the hullmix program: the editor under the program frame, on the full-screen presenter.
#include "editor.h"
#include "presenter.h"
#include "program.h"
#include "screen.h"

int main(int argc, char** argv) {
  return run_program(hullmix_module, argc, argv, run_editor, screen_device(editor_screen_fit));
}
