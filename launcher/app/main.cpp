#include "core/entry.h"

int main(int argc, char** argv) { return qelvan::runEntry(argc, argv); }
