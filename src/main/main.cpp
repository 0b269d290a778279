/*
 * Hands the whole program to run_shell, which never returns.
 */
#include "main/run_shell.h"

int main() { qv::run_shell(); }
