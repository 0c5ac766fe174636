#pragma once
// Rows mode: one expression over the rows of a CSV file whose header names
// the variables; the same CSV comes out with a value and an outcome column.
//
//   mathcomp-cli --rows FILE|- [--threads N] [--decimal-separator C] EXPRESSION

namespace cli {

// Whether the arguments ask for rows mode (a "--rows" before any "--").
bool WantsRows(int argc, char** argv) noexcept;

// Runs rows mode on the whole command line; returns the exit status: 0 every
// row written (whatever its outcome), 1 a refused expression or a malformed
// header or row (the rows before it are written), 2 a usage error or an input
// that cannot be opened or read, 3 or 141 as the other modes when the output
// fails.
int RunRows(int argc, char** argv);

}  // namespace cli
