// HulmManager: the storage manager program.
#include "manager/program/manager_program.h"

int main(int argc, char** argv) { return mavArc::RunManagerProgram(argc, argv); }
