// textInputFree: the text a read gave.

#include "textInput.h"

#include <cstdlib>

extern "C" void textInputFree(char* text) { std::free(text); }
