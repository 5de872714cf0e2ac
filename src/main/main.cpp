/*
 * Enters the shell at once, handing down no command-line arguments.
 */
#include "shell_main.h"

int main() { shell::shell_main(); }
