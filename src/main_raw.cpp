/*
 * Passes the arguments to QuillmereRawMain, whose result becomes the exit status.
 */
#include "Driver.h"

int main(int argc, char** argv) { return QuillmereRawMain(argc, argv); }
