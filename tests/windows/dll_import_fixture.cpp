// A program that imports a DLL no Windows install has (zlib's), to show that the import check
// refuses it.
#include <zlib.h>

#include <cstdio>

int main() { return std::puts(zlibVersion()) < 0 ? 1 : 0; }
