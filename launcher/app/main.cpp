#include "app/dock_application.h"
#include "core/entry.h"

int main(int argc, char** argv) { return qelvan::runEntry(argc, argv, qelvan::DockApplication::run); }
