// The process entry of noxa-desktop: everything happens in the shell's start-up.
#include "core/shell/shell.hpp"

int main(int argc, char** argv) {
  return noxa::shell::run_shell(argc, argv);
}
