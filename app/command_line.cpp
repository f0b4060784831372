/*
 * Joins argv into one string, with a single space between arguments.
 */
#include "app/command_line.h"

std::string joinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        // No leading space; argc of 0 gives an empty string.
        if (i > 0) line += ' ';
        line += argv[i];
    }
    return line;
}
