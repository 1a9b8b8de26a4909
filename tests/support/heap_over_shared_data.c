/* Loaded into every Linux process (LD_PRELOAD); in the stress program's
   children (a "--child" argument) it grows the brk heap until it covers the
   page Wine needs for the shared user data (0x7ffe0000): what an unlucky
   brk placement does by chance, made to happen whenever the kernel put the
   heap below that page. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
__attribute__((constructor)) static void fill(void) {
    char buf[4096];
    FILE *f = fopen("/proc/self/cmdline", "r");
    if (!f) return;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    int child = 0;
    for (size_t i = 0; i < n; i += strlen(buf + i) + 1)
        if (!strcmp(buf + i, "--child")) child = 1;
    if (!child) return;
    while ((uintptr_t)sbrk(0) < 0x7ffe2000u)
        if (sbrk(1 << 20) == (void *)-1) break;
}
