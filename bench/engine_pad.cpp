// Padding linked right before the engine's code in the engine benchmark, so
// that the same code can be measured at other addresses: the benchmark's own
// objects keep theirs, and everything taken from the engine's library (which
// the linker places after the objects named on its command line) moves by
// MENSUREX_ENGINE_PAD bytes. Speed that changes with this number depends on
// where the linker happens to put the code, not on the code.
#ifndef MENSUREX_ENGINE_PAD
#define MENSUREX_ENGINE_PAD 0
#endif
#define MENSUREX_TEXT(x) #x
#define MENSUREX_SKIP(n) ".pushsection .text\n.skip " MENSUREX_TEXT(n) "\n.popsection\n"

#if MENSUREX_ENGINE_PAD > 0
asm(MENSUREX_SKIP(MENSUREX_ENGINE_PAD));
#endif
