// HdaGate: the historical-data server program.
#include "hda/program/hdagate_program.h"

int main(int argc, char** argv) { return nsHdaGate::RunHdaGate(argc, argv); }
