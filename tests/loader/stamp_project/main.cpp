// Prints the records of the loader's version function.
#include "ozrloader_version.h"

int main() {
    ozrloader_version();
    return 0;
}
