// DecoderPick: the decoder-engine selection dialog as a program.
#include "DecoderPick.h"

int main() { return static_cast<int>(decoderpick::run()) == 1 ? 0 : 1; }
