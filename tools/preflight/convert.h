// preflight encode and decode: a version list turned between its plain form (init\game.xtx) and
// its complemented form (init2\game.fxf), and what the updater reads from the result.
#pragma once

namespace preflight {

// "encode FILE [-o OUTPUT]" (encode) or "decode FILE [-o OUTPUT]" with the program's arguments;
// the tool's exit code.
int Convert(int argc, char** argv, bool encode);

}  // namespace preflight
