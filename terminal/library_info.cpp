// Identifies the library in core dumps and `strings` output.
extern "C" const char kQLTerminalIdent[] = "libQLTerminal " "0.1";
