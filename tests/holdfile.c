/* holdfile PATH [shared]: opens PATH with share mode 0 (or, with "shared", letting others read,
   write and delete it), writes "held" on standard output, and keeps the file open until standard
   input ends. A Windows helper for the tests of the Windows build. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  DWORD share = argc == 3 ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  HANDLE file = CreateFileA(argv[1], GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  fputs("held\n", stdout);
  fflush(stdout);
  while (getchar() != EOF) {
  }
  CloseHandle(file);
  return 0;
}
