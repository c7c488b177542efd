// main.cc: the hullmix program: the editor under the program frame, on the full-screen presenter.
#include "frame/program.h"
#include "hullmix/editor.h"
#include "hullmix/screen.h"
#include "screen/presenter.h"

int main(int argc, char** argv) {
  return run_program(hullmix_module, argc, argv, run_editor, screen_device(editor_screen_fit));
}
