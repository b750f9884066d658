// Result display: the row callback handed to brimla3_exec, which prints one
// result row in the current display mode, and the quoting routines it uses.
//
// rowCount makes the first call of a statement text print the header and fix
// the column widths; it is reset per statement text, not per statement, so a
// second SELECT in the same text prints no header and keeps the widths.
#include <cctype>
#include <cstring>

#include "shell/shell.h"

// Writes result rows as text to p->out. shell_row_callback picks a printer by p->mode, and a null
// cell appears as p->nullValue, except in INSERT output, which writes NULL. The other printers
// raise p->rowCount for a row and treat the one that finds it at 0 as the first. A null azArg
// means column names without values: the layouts with a header can still print it, and no row
// follows. Column widths settled on the first row stay in p->actualWidth, so one result needs the
// same ShellState throughout.
static const char *shellNullText(const ShellState *p, const char *z) {
  return z ? z : p->nullValue;
}

static int shellTextLen(const char *z) {
  return z ? (int)strlen(z) : 0;
}

// Writes z as an SQL string literal, doubling each single quote: it's becomes 'it''s', written as
// the piece up to the quote plus two quotes, then the rest. z must not be null.
void shell_print_sql_string(FILE *out, const char *z) {
  if (!strchr(z, '\'')) {
    fprintf(out, "'%s'", z);
    return;
  }
  fputc('\'', out);
  while (*z) {
    const char *q = strchr(z, '\'');
    if (!q) {
      fputs(z, out);
      break;
    }
    fprintf(out, "%.*s''", (int)(q - z), z);
    z = q + 1;
  }
  fputc('\'', out);
}

void shell_print_escaped_string(FILE *out, const char *z) {
  fputc('"', out);
  for (; *z; z++) {
    // The unsigned copy matters: isprint is undefined for negative values, which a plain char may
    // hold for bytes from 0x80 up.
    unsigned char c = (unsigned char)*z;
    if (c == '\\') {
      fputs("\\\\", out);
    } else if (c == '\t') {
      fputs("\\t", out);
    } else if (c == '\n') {
      fputs("\\n", out);
    } else if (c == '\r') {
      fputs("\\r", out);
    } else if (isprint(c)) {
      fputc(c, out);
    } else {
      // Three octal digits are written even for small values, so a digit that follows in the text
      // cannot join the escape: byte 1 followed by the character 2 comes out as \0012.
      fprintf(out, "\\%03o", c);
    }
  }
  fputc('"', out);
}

// Bytes that force a CSV field into quotes: controls and space, the two quote
// characters, DEL and every byte of 0x80 and above.
static bool shellCsvNeedsQuote(unsigned char c) {
  return c <= 32 || c == '"' || c == '\'' || c >= 127;
}

// A null z prints as the bare null text, while an empty string prints as "", so the two differ as
// long as nullValue is not itself a pair of quotes. Inside a quoted field each double quote is
// doubled: a"b becomes "a""b".
void shell_print_csv_field(ShellState *p, const char *z, int separatorFollows) {
  FILE *out = p->out;
  if (z == nullptr) {
    fputs(p->nullValue, out);
  } else {
    int nSep = (int)strlen(p->separator);
    bool quote = (*z == 0);
    for (const char *s = z; *s && !quote; s++) {
      if (shellCsvNeedsQuote((unsigned char)*s)) {
        // A longer separator is compared at every position, so with "::" the field a::b is quoted
        // and a:b is not. An empty separator never forces quotes.
        quote = true;
      } else if (nSep == 1 ? *s == p->separator[0]
                           : (nSep > 1 && strncmp(s, p->separator, nSep) == 0)) {
        quote = true;
      }
    }
    if (!quote) {
      fputs(z, out);
    } else {
      fputc('"', out);
      for (const char *s = z; *s; s++) {
        if (*s == '"') fputc('"', out);
        fputc(*s, out);
      }
      fputc('"', out);
    }
  }
  if (separatorFollows) fputs(p->separator, out);
}

// Answers 1 only if the whole text is a decimal number: an optional sign, digits, then an optional
// fraction and exponent that each need a digit. So "-12" and "1.5e3" pass, while ".5", "1." and
// "1e" fail. *pIsReal is set only when the scan reaches the end of the function, and even then the
// answer may be 0 for trailing text, so check the answer first.
int shell_text_is_number(const char *z, int *pIsReal) {
  if (*z == '-' || *z == '+') z++;
  if (!isdigit((unsigned char)*z)) return 0;
  while (isdigit((unsigned char)*z)) z++;
  int isReal = 0;
  if (*z == '.') {
    z++;
    if (!isdigit((unsigned char)*z)) return 0;
    while (isdigit((unsigned char)*z)) z++;
    isReal = 1;
  }
  if (*z == 'e' || *z == 'E') {
    z++;
    if (*z == '+' || *z == '-') z++;
    if (!isdigit((unsigned char)*z)) return 0;
    while (isdigit((unsigned char)*z)) z++;
    isReal = 1;
  }
  if (pIsReal) *pIsReal = isReal;
  return *z == 0;
}

// Names are right-aligned to the longest one, with a minimum of 5. The blank line goes before each
// record but the first, so the output does not end with one.
static void shellPrintLine(ShellState *p, int nArg, char **azArg, char **azCol) {
  if (azArg == nullptr) return;
  int first = p->rowCount++ == 0;
  int w = 5;
  for (int i = 0; i < nArg; i++) {
    int len = shellTextLen(azCol[i]);
    if (len > w) w = len;
  }
  if (!first) fputc('\n', p->out);
  for (int i = 0; i < nArg; i++) {
    fprintf(p->out, "%*s = %s\n", w, azCol[i] ? azCol[i] : "", shellNullText(p, azArg[i]));
  }
}

static const char *shellEndOfCell(int i, int nArg) {
  return i == nArg - 1 ? "\n" : "  ";
}

// The first call settles the widths and later rows reuse them, so a longer value further down is
// cut. A positive colWidth wins; otherwise the width is the largest of 10, the name length and the
// first value's length. A 2-byte name over a 14-byte value gives 14. Lengths are in bytes.
static void shellPrintColumns(ShellState *p, int nArg, char **azArg, char **azCol) {
  if (p->rowCount++ == 0) {
    for (int i = 0; i < nArg; i++) {
      int w = i < SHELL_MAX_WIDTHS ? p->colWidth[i] : 0;
      if (w <= 0) {
        w = shellTextLen(azCol[i]);
        if (w < 10) w = 10;
        int n = shellTextLen(azArg ? shellNullText(p, azArg[i]) : p->nullValue);
        if (w < n) w = n;
      }
      if (i < SHELL_MAX_WIDTHS) p->actualWidth[i] = w;
      if (p->showHeader) {
        fprintf(p->out, "%-*.*s%s", w, w, azCol[i] ? azCol[i] : "", shellEndOfCell(i, nArg));
      }
    }
    if (p->showHeader) {
      static const char kDashes[] = "---------------------------------------------------------------------------------------------";
      for (int i = 0; i < nArg; i++) {
        int w = i < SHELL_MAX_WIDTHS ? p->actualWidth[i] : 10;
        fprintf(p->out, "%-*.*s%s", w, w, kDashes, shellEndOfCell(i, nArg));
      }
    }
  }
  if (azArg == nullptr) return;
  for (int i = 0; i < nArg; i++) {
    int w = i < SHELL_MAX_WIDTHS ? p->actualWidth[i] : 10;
    const char *z = shellNullText(p, azArg[i]);
    // EXPLAIN output widens the cell for this row instead of cutting the value; the stored width
    // stays as it was.
    if (p->mode == MODE_EXPLAIN && azArg[i] && (int)strlen(azArg[i]) > w) {
      w = (int)strlen(azArg[i]);
    }
    fprintf(p->out, "%-*.*s%s", w, w, z, shellEndOfCell(i, nArg));
  }
}

static void shellPrintList(ShellState *p, int nArg, char **azArg, char **azCol) {
  if (p->rowCount++ == 0 && p->showHeader) {
    for (int i = 0; i < nArg; i++) {
      fprintf(p->out, "%s%s", azCol[i] ? azCol[i] : "", i == nArg - 1 ? "\n" : p->separator);
    }
  }
  if (azArg == nullptr) return;
  for (int i = 0; i < nArg; i++) {
    fputs(shellNullText(p, azArg[i]), p->out);
    if (i < nArg - 1) {
      fputs(p->separator, p->out);
    } else {
      // MODE_SEMI ends the row with a semicolon, which turns a listed CREATE text into a complete
      // statement.
      fputs(p->mode == MODE_SEMI ? ";\n" : "\n", p->out);
    }
  }
}

static void shellPrintHtmlText(FILE *out, const char *z) {
  while (*z) {
    // Copies the longest run without special characters in one write, then replaces the single
    // character that stopped it.
    size_t run = strcspn(z, "<&");
    if (run) fprintf(out, "%.*s", (int)run, z);
    z += run;
    if (*z == '<') {
      fputs("&lt;", out);
      z++;
    } else if (*z == '&') {
      fputs("&amp;", out);
      z++;
    }
  }
}

static void shellPrintHtml(ShellState *p, int nArg, char **azArg, char **azCol) {
  if (p->rowCount++ == 0 && p->showHeader) {
    fputs("<TR>", p->out);
    for (int i = 0; i < nArg; i++) fprintf(p->out, "<TH>%s</TH>", azCol[i] ? azCol[i] : "");
    fputs("</TR>\n", p->out);
  }
  if (azArg == nullptr) return;
  fputs("<TR>", p->out);
  for (int i = 0; i < nArg; i++) {
    fputs("<TD>", p->out);
    shellPrintHtmlText(p->out, shellNullText(p, azArg[i]));
    fputs("</TD>\n", p->out);
  }
  fputs("</TR>\n", p->out);
}

// Values that read as numbers go out bare and other text becomes a quoted literal. No header is
// printed, so rowCount is not touched.
static void shellPrintInsert(ShellState *p, int nArg, char **azArg) {
  if (azArg == nullptr) return;
  fprintf(p->out, "INSERT INTO %s VALUES(", p->destTable ? p->destTable : "");
  for (int i = 0; i < nArg; i++) {
    const char *zSep = i > 0 ? "," : "";
    if (azArg[i] == nullptr) {
      fprintf(p->out, "%sNULL", zSep);
    } else if (shell_text_is_number(azArg[i], nullptr)) {
      fprintf(p->out, "%s%s", zSep, azArg[i]);
    } else {
      fputs(zSep, p->out);
      shell_print_sql_string(p->out, azArg[i]);
    }
  }
  fputs(");\n", p->out);
}

// The separator follows every element, the last one included, unlike in the list and CSV layouts.
static void shellPrintTcl(ShellState *p, int nArg, char **azArg, char **azCol) {
  if (p->rowCount++ == 0 && p->showHeader) {
    for (int i = 0; i < nArg; i++) {
      shell_print_escaped_string(p->out, azCol[i] ? azCol[i] : "");
      fputs(p->separator, p->out);
    }
    fputc('\n', p->out);
  }
  if (azArg == nullptr) return;
  for (int i = 0; i < nArg; i++) {
    shell_print_escaped_string(p->out, shellNullText(p, azArg[i]));
    fputs(p->separator, p->out);
  }
  fputc('\n', p->out);
}

static void shellPrintCsv(ShellState *p, int nArg, char **azArg, char **azCol) {
  if (p->rowCount++ == 0 && p->showHeader) {
    for (int i = 0; i < nArg; i++) {
      shell_print_csv_field(p, azCol[i] ? azCol[i] : "", i < nArg - 1);
    }
    fputc('\n', p->out);
  }
  if (azArg == nullptr) return;
  for (int i = 0; i < nArg; i++) shell_print_csv_field(p, azArg[i], i < nArg - 1);
  fputc('\n', p->out);
}

// pArg must be the ShellState. The answer is 0 for every row, and a mode without a case prints
// nothing.
int shell_row_callback(void *pArg, int nArg, char **azArg, char **azCol) {
  ShellState *p = (ShellState *)pArg;
  switch (p->mode) {
    case MODE_LINE: shellPrintLine(p, nArg, azArg, azCol); break;
    case MODE_COLUMN:
    case MODE_EXPLAIN: shellPrintColumns(p, nArg, azArg, azCol); break;
    case MODE_SEMI:
    case MODE_LIST: shellPrintList(p, nArg, azArg, azCol); break;
    case MODE_HTML: shellPrintHtml(p, nArg, azArg, azCol); break;
    case MODE_INSERT: shellPrintInsert(p, nArg, azArg); break;
    case MODE_TCL: shellPrintTcl(p, nArg, azArg, azCol); break;
    case MODE_CSV: shellPrintCsv(p, nArg, azArg, azCol); break;
    default: break;
  }
  return 0;
}
