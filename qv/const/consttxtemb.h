// Embedded texts: the few texts shown before the string files can be read
// (installer, download and crash-report screens, start-up errors), in 8-bit
// form, one variant per language. Narrow text is UTF-8 on this platform.
// Generated from qv/const/data/txtemb.txt by tools/constgen.py. Any thread
// may read them: the installer, download and crash-report code run on
// threads of their own.
#pragma once

inline constexpr unsigned TEXTEMBS = 72;

// The text in the variant for the system's ANSI code-page group and the
// user's language (both asked afresh on every call), else English.
const char* ConstTextEmbGet(unsigned textEmb);
// The variant for code-page group g and user language l: a translation only
// when the code page can show it, else 0 (English).
unsigned ConstTextEmbVariant(int codePageGroup, int language);
