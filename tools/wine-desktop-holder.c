/* Holds the Wine prefix's desktop until its input ends (see
   tools/wine-session.sh): asking for the desktop window starts the
   desktop's process if none runs, and waits until it is ready; a program
   alive on the desktop keeps it from closing. */
#include <stdio.h>
#include <windows.h>

int main(void) {
    GetDesktopWindow();
    puts("ready");
    fflush(stdout);
    char buffer[256];
    while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
}
