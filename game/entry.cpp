#include "main.h"

int main() {
    game::main();
    return 0;
}
