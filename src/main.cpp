/*
 * Passes the arguments to QuillmereMain, whose result becomes the exit status.
 */
#include "Driver.h"

int main(int argc, char** argv) { return QuillmereMain(argc, argv); }
