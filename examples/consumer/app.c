/* An application of norvane.dll in C: links the library directly and calls two exports. */
#include <norvane.h>
#include <stdio.h>

int main(void) {
    DWORD mode = 0;
    if (WLanTurnon(1) && GetIPMMode(&mode)) {
        printf("radio on, CPU mode %u\n", (unsigned)mode);
        return 0;
    }
    printf("failed, last error %u\n", (unsigned)GetLastError());
    return 1;
}
