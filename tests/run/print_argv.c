/* Test helper: prints every element of its argument vector, element 0
 * included, as lower-case hexadecimal, one element per line, so that a test
 * sees exactly the bytes it was given whatever they are. */
#include <stdio.h>

int main(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        for (const unsigned char* p = (const unsigned char*)argv[i]; *p; ++p) {
            printf("%02x", *p);
        }
        putchar('\n');
    }
    return 0;
}
