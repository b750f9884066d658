#!/usr/bin/env python3
"""LALR(1) parser generator for the Brimla SQL grammar.

Reads a grammar file (see src/parse/grammar.y for the notation) and the
token-class header, builds the LALR(1) automaton, resolves shift/reduce and
reduce/reduce conflicts with the precedence table, and writes one C++
header with:

  - the compressed action tables (per-state offsets into one shared action
    array with a check array, plus a per-state default action),
  - the fallback table of keyword classes and the wildcard class,
  - the rule table (left-hand side, right-hand-side length),
  - the reduce actions (one switch over the rule number) and the
    destructor of semantic values.

Any conflict that precedence does not resolve is reported on stderr and the
run fails, so the build fails. Python 3 standard library only.

Usage: lalr.py GRAMMAR TOKENS_H OUTPUT_H [--report FILE]
"""

import re
import sys


class GrammarError(Exception):
    pass


# ---------------------------------------------------------------------------
# Reading the token classes and the grammar file

def read_terminals(path):
    """Returns ({name: number} from `TK_NAME = number,` lines, the highest
    terminal from `TK_MAX_TERMINAL = number;`)."""
    terms = {}
    max_terminal = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*TK_([A-Z_0-9]+)\s*=\s*(\d+)\s*,", line)
            if m:
                terms[m.group(1)] = int(m.group(2))
            m = re.search(r"TK_MAX_TERMINAL\s*=\s*(\d+)\s*;", line)
            if m:
                max_terminal = int(m.group(1))
    if max_terminal is None:
        raise GrammarError("%s: no TK_MAX_TERMINAL" % path)
    return terms, max_terminal


def scan_code_block(text, pos, lineno):
    """text[pos] == '{'. Returns (code, newpos, newlineno) for the balanced
    block, skipping braces inside string and character literals and
    comments."""
    depth = 0
    i = pos
    n = len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            lineno += 1
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return text[pos + 1:i], i + 1, lineno
        elif c in "\"'":
            q = c
            i += 1
            while i < n and text[i] != q:
                if text[i] == "\\":
                    i += 1
                i += 1
        elif c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        elif c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            if j < 0:
                raise GrammarError("line %d: unterminated comment in code" % lineno)
            lineno += text.count("\n", i, j)
            i = j + 2
            continue
        i += 1
    raise GrammarError("line %d: unterminated code block" % lineno)


def tokenize_grammar(text):
    """Yields (kind, value, lineno). Kinds: 'id', 'dir', 'code', 'punct'."""
    i = 0
    n = len(text)
    lineno = 1
    while i < n:
        c = text[i]
        if c == "\n":
            lineno += 1
            i += 1
        elif c.isspace():
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            if j < 0:
                raise GrammarError("line %d: unterminated comment" % lineno)
            lineno += text.count("\n", i, j)
            i = j + 2
        elif c == "{":
            code, i, newline = scan_code_block(text, i, lineno)
            yield ("code", code, lineno)
            lineno = newline
        elif text.startswith("::=", i):
            yield ("punct", "::=", lineno)
            i += 3
        elif c in ".()[]":
            yield ("punct", c, lineno)
            i += 1
        elif c == "%":
            m = re.compile(r"%[a-z_]+").match(text, i)
            if not m:
                raise GrammarError("line %d: bad directive" % lineno)
            yield ("dir", m.group(0)[1:], lineno)
            i = m.end()
        else:
            m = re.compile(r"[A-Za-z_][A-Za-z_0-9]*(\|[A-Za-z_][A-Za-z_0-9]*)*").match(text, i)
            if not m:
                raise GrammarError("line %d: unexpected character %r" % (lineno, c))
            yield ("id", m.group(0), lineno)
            i = m.end()


class Rule:
    def __init__(self, lhs, lhs_alias, rhs, aliases, code, prec_sym, lineno):
        self.lhs = lhs              # nonterminal name
        self.lhs_alias = lhs_alias  # or None
        self.rhs = rhs              # list of symbol names
        self.aliases = aliases      # list of alias or None per rhs symbol
        self.code = code            # C++ text or None
        self.prec_sym = prec_sym    # explicit precedence terminal or None
        self.lineno = lineno
        self.index = -1
        self.prec = None            # (level, assoc) once computed


class Grammar:
    def __init__(self):
        self.rules = []
        self.prec = {}        # terminal name -> (level, assoc)
        self.fallback = None  # (target, [names])
        self.wildcard = None
        self.start = None
        self.types = {}       # nonterminal -> union member
        self.destructors = {} # member -> code
        self.code_blocks = []


def parse_grammar(text, terminals):
    g = Grammar()
    toks = list(tokenize_grammar(text))
    pos = 0
    level = 0

    def peek():
        return toks[pos] if pos < len(toks) else (None, None, None)

    def take(kind=None, value=None):
        nonlocal pos
        if pos >= len(toks):
            raise GrammarError("unexpected end of grammar")
        t = toks[pos]
        if (kind and t[0] != kind) or (value and t[1] != value):
            raise GrammarError("line %d: expected %s, found %r" % (t[2], value or kind, t[1]))
        pos += 1
        return t

    def names_until_dot():
        out = []
        while True:
            t = take()
            if t[0] == "punct" and t[1] == ".":
                return out
            if t[0] != "id":
                raise GrammarError("line %d: expected a name, found %r" % (t[2], t[1]))
            out.append(t[1])

    while pos < len(toks):
        kind, value, lineno = take()
        if kind == "dir":
            if value in ("left", "right", "nonassoc"):
                level += 1
                for name in names_until_dot():
                    if name not in terminals:
                        raise GrammarError("line %d: %s is not a token class" % (lineno, name))
                    g.prec[name] = (level, value)
            elif value == "fallback":
                names = names_until_dot()
                g.fallback = (names[0], names[1:])
            elif value == "wildcard":
                names = names_until_dot()
                g.wildcard = names[0]
            elif value == "start":
                g.start = names_until_dot()[0]
            elif value == "type":
                names = names_until_dot()
                member = names[0]
                for nt in names[1:]:
                    if nt in g.types:
                        raise GrammarError("line %d: %s typed twice" % (lineno, nt))
                    g.types[nt] = member
            elif value == "destructor":
                member = take("id")[1]
                g.destructors[member] = take("code")[1]
            elif value == "code":
                g.code_blocks.append(take("code")[1])
            else:
                raise GrammarError("line %d: unknown directive %%%s" % (lineno, value))
            continue
        if kind != "id":
            raise GrammarError("line %d: expected a rule, found %r" % (lineno, value))
        lhs = value
        lhs_alias = None
        if peek()[1] == "(":
            take()
            lhs_alias = take("id")[1]
            take("punct", ")")
        take("punct", "::=")
        rhs = []
        aliases = []
        while True:
            t = take()
            if t[0] == "punct" and t[1] == ".":
                break
            if t[0] != "id":
                raise GrammarError("line %d: bad right-hand side at %r" % (t[2], t[1]))
            rhs.append(t[1])
            alias = None
            if peek()[1] == "(":
                take()
                alias = take("id")[1]
                take("punct", ")")
            aliases.append(alias)
        prec_sym = None
        if peek()[1] == "[":
            take()
            prec_sym = take("id")[1]
            take("punct", "]")
        code = None
        if peek()[0] == "code":
            code = take()[1]
        # A|B|C in a right-hand side: one rule per alternative.
        expansions = [([], [])]
        for sym in rhs:
            alts = sym.split("|")
            expansions = [(r + [a], r2) for (r, r2) in expansions for a in alts]
        for exp_rhs, _ in expansions:
            g.rules.append(Rule(lhs, lhs_alias, exp_rhs, list(aliases), code, prec_sym, lineno))
    return g


# ---------------------------------------------------------------------------
# The automaton

class Automaton:
    def __init__(self, g, terminals, max_terminal):
        self.g = g
        # Terminal numbers are the token classes; 0..max are all terminals.
        self.nterm = max_terminal + 1
        self.term_names = ["T%d" % i for i in range(self.nterm)]
        for name, num in terminals.items():
            if num < self.nterm:
                self.term_names[num] = name
        self.term_num = {n: i for i, n in enumerate(self.term_names)}
        nts = []
        for r in g.rules:
            if r.lhs not in nts:
                nts.append(r.lhs)
        if g.start is None:
            g.start = g.rules[0].lhs
        # Symbol numbers: terminals first, then "$accept", then nonterminals.
        self.nt_names = ["$accept"] + nts
        self.sym_names = self.term_names + self.nt_names
        self.sym_num = {n: i for i, n in enumerate(self.sym_names)}
        for name in list(self.term_num):
            self.sym_num[name] = self.term_num[name]
        for r in g.rules:
            for s in r.rhs:
                if s not in self.sym_num:
                    raise GrammarError("line %d: unknown symbol %s" % (r.lineno, s))
                if s in self.term_num and s in g.types:
                    raise GrammarError("terminal %s cannot be typed" % s)
        for nt in g.types:
            if nt not in self.nt_names:
                raise GrammarError("%%type names unknown nonterminal %s" % nt)
        # Rule 0 is the augmented start rule (never reduced: it accepts).
        self.rules = [(self.sym_num["$accept"], [self.sym_num[g.start]])]
        for i, r in enumerate(g.rules):
            r.index = i
            self.rules.append((self.sym_num[r.lhs], [self.sym_num[s] for s in r.rhs]))
        self.nsym = len(self.sym_names)
        self.rules_of = {}
        for ri, (lhs, rhs) in enumerate(self.rules):
            self.rules_of.setdefault(lhs, []).append(ri)
        for nt in self.nt_names:
            if self.sym_num[nt] not in self.rules_of:
                raise GrammarError("nonterminal %s has no rules" % nt)
        self.compute_prec()
        self.compute_first()

    def is_term(self, s):
        return s < self.nterm

    def compute_prec(self):
        g = self.g
        for r in g.rules:
            if r.prec_sym:
                if r.prec_sym not in g.prec:
                    raise GrammarError("line %d: [%s] has no precedence" % (r.lineno, r.prec_sym))
                r.prec = g.prec[r.prec_sym]
            else:
                for s in r.rhs:
                    if s in self.term_num and s in g.prec:
                        r.prec = g.prec[s]
                        break

    def compute_first(self):
        """FIRST sets as bit masks over terminals; nullable flags."""
        self.nullable = [False] * self.nsym
        self.first = [0] * self.nsym
        for t in range(self.nterm):
            self.first[t] = 1 << t
        changed = True
        while changed:
            changed = False
            for lhs, rhs in self.rules:
                f = self.first[lhs]
                all_null = True
                for s in rhs:
                    f |= self.first[s]
                    if not self.nullable[s]:
                        all_null = False
                        break
                if f != self.first[lhs]:
                    self.first[lhs] = f
                    changed = True
                if all_null and not self.nullable[lhs]:
                    self.nullable[lhs] = True
                    changed = True

    def first_of_seq(self, seq, tail):
        """FIRST(seq tail) where tail is a bit mask (lookaheads after seq)."""
        f = 0
        for s in seq:
            f |= self.first[s]
            if not self.nullable[s]:
                return f
        return f | tail

    # LR(0) states -----------------------------------------------------------
    def closure0(self, kernel):
        items = list(kernel)
        seen = set(kernel)
        i = 0
        while i < len(items):
            ri, dot = items[i]
            i += 1
            rhs = self.rules[ri][1]
            if dot < len(rhs) and not self.is_term(rhs[dot]):
                for r2 in self.rules_of[rhs[dot]]:
                    it = (r2, 0)
                    if it not in seen:
                        seen.add(it)
                        items.append(it)
        return items

    def build_lr0(self):
        start = ((0, 0),)
        self.kernels = [start]
        self.state_of = {start: 0}
        self.trans = []
        i = 0
        while i < len(self.kernels):
            items = self.closure0(self.kernels[i])
            moves = {}
            for ri, dot in items:
                rhs = self.rules[ri][1]
                if dot < len(rhs):
                    moves.setdefault(rhs[dot], []).append((ri, dot + 1))
            tr = {}
            for sym in sorted(moves):
                k = tuple(sorted(set(moves[sym])))
                if k not in self.state_of:
                    self.state_of[k] = len(self.kernels)
                    self.kernels.append(k)
                tr[sym] = self.state_of[k]
            self.trans.append(tr)
            i += 1
        self.nstate = len(self.kernels)

    # LALR(1) lookaheads (spontaneous generation and propagation) -------------
    def closure1(self, seeds):
        """seeds: {item: lookahead mask}. Returns {item: mask} of the LR(1)
        closure with lookahead sets merged per item."""
        la = dict(seeds)
        work = list(seeds)
        while work:
            item = work.pop()
            ri, dot = item
            rhs = self.rules[ri][1]
            if dot >= len(rhs) or self.is_term(rhs[dot]):
                continue
            f = self.first_of_seq(rhs[dot + 1:], la[item])
            for r2 in self.rules_of[rhs[dot]]:
                it = (r2, 0)
                old = la.get(it, 0)
                new = old | f
                if new != old or it not in la:
                    la[it] = new
                    work.append(it)
        return la

    def compute_lookaheads(self):
        HASH = 1 << self.nterm  # the probe lookahead "#"
        self.kla = [{it: 0 for it in k} for k in self.kernels]
        self.kla[0][(0, 0)] = 1 << self.term_num["END_OF_INPUT"]
        propagate = {}
        for s, kernel in enumerate(self.kernels):
            for kit in kernel:
                cl = self.closure1({kit: HASH})
                for (ri, dot), mask in cl.items():
                    rhs = self.rules[ri][1]
                    if dot >= len(rhs):
                        continue
                    t = self.trans[s][rhs[dot]]
                    target = (ri, dot + 1)
                    spont = mask & ~HASH
                    if spont:
                        self.kla[t][target] |= spont
                    if mask & HASH:
                        propagate.setdefault((s, kit), []).append((t, target))
        changed = True
        while changed:
            changed = False
            for (s, kit), dests in propagate.items():
                m = self.kla[s][kit]
                if not m:
                    continue
                for t, target in dests:
                    old = self.kla[t][target]
                    if (old | m) != old:
                        self.kla[t][target] = old | m
                        changed = True

    # Actions ----------------------------------------------------------------
    def build_actions(self):
        """self.actions[s] = {terminal: ('s', state) | ('r', rule) | ('a',) |
        ('e',)}; conflicts collected in self.conflicts."""
        g = self.g
        self.actions = []
        self.conflicts = []
        self.resolved = 0
        for s in range(self.nstate):
            cl = self.closure1(self.kla[s])
            act = {}
            for sym, t in self.trans[s].items():
                if self.is_term(sym):
                    act[sym] = ("s", t)
            for (ri, dot), mask in sorted(cl.items()):
                rhs = self.rules[ri][1]
                if dot < len(rhs):
                    continue
                if ri == 0:
                    act[self.term_num["END_OF_INPUT"]] = ("a",)
                    continue
                for t in range(self.nterm):
                    if not (mask >> t) & 1:
                        continue
                    if t not in act:
                        act[t] = ("r", ri)
                    else:
                        act[t] = self.resolve(s, t, act[t], ("r", ri))
            self.actions.append(act)

    def resolve(self, s, t, old, new):
        g = self.g
        tname = self.term_names[t]
        if old[0] == "s":
            r = g.rules[new[1] - 1]
            tp = g.prec.get(tname)
            if r.prec is None or tp is None:
                self.conflicts.append("state %d: shift/reduce conflict on %s (rule at line %d)"
                                      % (s, tname, r.lineno))
                return old
            self.resolved += 1
            if tp[0] > r.prec[0]:
                return old
            if tp[0] < r.prec[0]:
                return new
            if r.prec[1] == "left":
                return new
            if r.prec[1] == "right":
                return old
            return ("e",)
        if old[0] == "r":
            r1 = g.rules[old[1] - 1]
            r2 = g.rules[new[1] - 1]
            if r1.prec is None or r2.prec is None or r1.prec[0] == r2.prec[0]:
                self.conflicts.append(
                    "state %d: reduce/reduce conflict on %s (rules at lines %d and %d)"
                    % (s, tname, r1.lineno, r2.lineno))
                return old
            self.resolved += 1
            return old if r1.prec[0] > r2.prec[0] else new
        if old[0] == "e":
            return old
        self.conflicts.append("state %d: conflict with accept on %s" % (s, tname))
        return old

    def describe_state(self, s):
        out = []
        for ri, dot in self.kernels[s]:
            lhs, rhs = self.rules[ri]
            syms = [self.sym_names[x] for x in rhs]
            syms.insert(dot, ".")
            out.append("    %s ::= %s" % (self.sym_names[lhs], " ".join(syms)))
        return "\n".join(out)


# ---------------------------------------------------------------------------
# Table compression

def pack_rows(rows):
    """rows: list of (row_id, {symbol: value}). Assigns each non-empty row an
    offset so that offset + symbol indexes a free slot for every symbol of
    the row, with distinct offsets for distinct rows (so a lookup of a symbol
    that is not in the row never matches another row's check). Returns
    (offsets {row_id: offset}, action list, check list)."""
    action = []
    check = []
    used_offsets = set()
    offsets = {}
    order = sorted(rows, key=lambda r: (-len(r[1]), r[0]))
    for row_id, entries in order:
        if not entries:
            continue
        syms = sorted(entries)
        lo = -syms[0]
        o = lo
        while True:
            if o not in used_offsets:
                ok = True
                for sym in syms:
                    i = o + sym
                    if i < len(check) and check[i] is not None:
                        ok = False
                        break
                if ok:
                    break
            o += 1
        used_offsets.add(o)
        offsets[row_id] = o
        for sym in syms:
            i = o + sym
            while len(check) <= i:
                check.append(None)
                action.append(None)
            check[i] = sym
            action[i] = entries[sym]
    return offsets, action, check


# ---------------------------------------------------------------------------
# Code generation

def substitute(code, rule, lhs_member, rhs_members, term_names_of_rhs, sym_is_term):
    """Rewrites alias names in an action's code into stack references."""
    mapping = {}
    if rule.lhs_alias:
        if lhs_member is None:
            raise GrammarError("line %d: %s has no %%type but its alias %s is used"
                               % (rule.lineno, rule.lhs, rule.lhs_alias))
        mapping[rule.lhs_alias] = "yylhs.%s" % lhs_member
    for k, alias in enumerate(rule.aliases):
        if not alias:
            continue
        if alias in mapping:
            raise GrammarError("line %d: alias %s used twice" % (rule.lineno, alias))
        member = rhs_members[k]
        if member is None:
            raise GrammarError("line %d: symbol %s has no value for alias %s"
                               % (rule.lineno, rule.rhs[k], alias))
        mapping[alias] = "yymsp[%d].value.%s" % (k, member)

    def rep(m):
        word = m.group(2)
        if m.group(1) == "@":
            for k, alias in enumerate(rule.aliases):
                if alias == word:
                    if not sym_is_term[k]:
                        raise GrammarError("line %d: @%s names a nonterminal" % (rule.lineno, word))
                    return "TK_" + term_names_of_rhs[k]
            raise GrammarError("line %d: @%s is no alias" % (rule.lineno, word))
        return mapping.get(word, word)

    # String and character literals are left alone ("%T" is no alias T).
    pieces = re.split(r'("(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\')', code)
    used = set()
    for j in range(0, len(pieces), 2):
        used |= set(re.findall(r"(?<![A-Za-z0-9_.>])([A-Za-z_][A-Za-z0-9_]*)", pieces[j]))
    for alias in mapping:
        if alias not in used:
            raise GrammarError("line %d: alias %s is not used by the action" % (rule.lineno, alias))
    # Aliases are whole words not preceded by '.' or '->' (member names).
    word_re = re.compile(r"(@?)(?<![A-Za-z0-9_.>])\b([A-Za-z_][A-Za-z0-9_]*)\b")
    for j in range(0, len(pieces), 2):
        pieces[j] = word_re.sub(
            lambda m: rep(m) if (m.group(1) or m.group(2) in mapping) else m.group(0), pieces[j])
    return "".join(pieces)


def generate(g, a, out_path, report_path):
    g_types = g.types
    term_member = "tok"

    def member_of(name):
        if name in a.term_num:
            return term_member
        return g_types.get(name)

    # Default actions and row entries.
    nstate = a.nstate
    nrule = len(a.rules) - 1  # rule 0 (accept) is not a table rule
    ERROR = nstate + nrule
    ACCEPT = ERROR + 1
    wildcard = a.term_num[g.wildcard] if g.wildcard else -1
    fallback = [0] * a.nterm
    has_fallback = set()
    if g.fallback:
        target = a.term_num[g.fallback[0]]
        for name in g.fallback[1]:
            fallback[a.term_num[name]] = target
            has_fallback.add(a.term_num[name])

    def encode(act):
        if act[0] == "s":
            return act[1]
        if act[0] == "r":
            return nstate + act[1] - 1
        if act[0] == "a":
            return ACCEPT
        return ERROR

    defaults = []
    term_rows = []
    goto_rows = []
    for s in range(nstate):
        act = a.actions[s]
        counts = {}
        for t, x in act.items():
            if x[0] == "r":
                counts[x[1]] = counts.get(x[1], 0) + 1
        default = ERROR
        row = {t: encode(x) for t, x in act.items()}
        if counts and (wildcard < 0 or wildcard not in act):
            best = max(sorted(counts), key=lambda ri: counts[ri])
            default = nstate + best - 1
            # A token with a fallback keeps its own entry: without it the
            # lookup would retry with the fallback class, which may differ.
            row = {t: v for t, v in row.items() if v != default or t in has_fallback}
        defaults.append(default)
        term_rows.append((s, row))
        goto_rows.append((nstate + s, {sym: t for sym, t in a.trans[s].items()
                                       if not a.is_term(sym)}))
    offsets, action, check = pack_rows(term_rows + goto_rows)
    NO_OFFSET = -32768
    shift_ofs = [offsets.get(s, NO_OFFSET) for s in range(nstate)]
    goto_ofs = [offsets.get(nstate + s, NO_OFFSET) for s in range(nstate)]
    for v in shift_ofs + goto_ofs:
        assert -32768 <= v < 32768
    action = [ERROR if v is None else v for v in action]
    check = [a.nsym if v is None else v for v in check]

    lines = []
    w = lines.append
    w("// Generated by tools/lalr.py from src/parse/grammar.y. Do not edit.")
    w("#pragma once")
    w("")
    for block in g.code_blocks:
        w(block.strip("\n"))
    w("")
    w("constexpr int PARSER_N_STATE = %d;" % nstate)
    w("constexpr int PARSER_N_RULE = %d;" % nrule)
    w("constexpr int PARSER_N_TERMINAL = %d;" % a.nterm)
    w("constexpr int PARSER_N_SYMBOL = %d;" % a.nsym)
    w("constexpr int PARSER_ERROR_ACTION = %d;" % ERROR)
    w("constexpr int PARSER_ACCEPT_ACTION = %d;" % ACCEPT)
    w("constexpr int PARSER_NO_OFFSET = %d;" % NO_OFFSET)
    w("constexpr int PARSER_WILDCARD = %d;" % wildcard)
    w("constexpr int PARSER_ACTION_COUNT = %d;" % len(action))
    w("")

    def emit_array(ctype, name, values, per_line=12):
        w("static constexpr %s %s[%d] = {" % (ctype, name, len(values)))
        for i in range(0, len(values), per_line):
            w("  " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
        w("};")

    emit_array("uint16_t", "kParserAction", action)
    emit_array("uint16_t", "kParserCheck", check)
    emit_array("int16_t", "kParserShiftOffset", shift_ofs)
    emit_array("int16_t", "kParserGotoOffset", goto_ofs)
    emit_array("uint16_t", "kParserDefault", defaults)
    emit_array("uint8_t", "kParserFallback", fallback)
    emit_array("uint16_t", "kParserRuleLhs", [a.rules[i][0] for i in range(1, nrule + 1)])
    emit_array("uint8_t", "kParserRuleLength", [len(a.rules[i][1]) for i in range(1, nrule + 1)])
    w("")
    w("// Symbol names, for traces and messages of the tests.")
    w("static constexpr const char *kParserSymbolName[%d] = {" % a.nsym)
    for i in range(0, a.nsym, 6):
        w("  " + " ".join('"%s",' % n for n in a.sym_names[i:i + 6]))
    w("};")
    w("")

    # Destructors of semantic values, by symbol.
    w("// Releases the semantic value of a symbol that is discarded unused.")
    w("static void parserDestroyValue(ParseContext *pParse, int symbol, ParserValue *yyvalue) {")
    w("  Connection *db = pParse->db;")
    w("  (void)db;")
    w("  switch (symbol) {")
    by_member = {}
    for nt, member in sorted(g_types.items()):
        if member in g.destructors:
            by_member.setdefault(member, []).append(nt)
    for member, nts in sorted(by_member.items()):
        for nt in nts:
            w("    case %d:  // %s" % (a.sym_num[nt], nt))
        code = g.destructors[member].replace("$$", "yyvalue->%s" % member)
        w("      {%s}" % code.strip())
        w("      break;")
    w("    default:")
    w("      break;")
    w("  }")
    w("}")
    w("")

    # Reduce actions.
    w("// Runs the action of rule `ruleno` over the right-hand side at yymsp,")
    w("// leaving the left-hand side's value in yylhs.")
    w("static void parserReduceAction(ParseContext *pParse, int ruleno, ParserStackEntry *yymsp,")
    w("                               ParserValue &yylhs) {")
    w("  Connection *db = pParse->db;")
    w("  (void)db;")
    w("  (void)yymsp;")
    w("  switch (ruleno) {")
    for i, r in enumerate(g.rules):
        lhs_member = member_of(r.lhs)
        rhs_members = [member_of(s) for s in r.rhs]
        sym_is_term = [s in a.term_num for s in r.rhs]
        w("    case %d: {  // %s ::= %s  (line %d)" % (i, r.lhs, " ".join(r.rhs), r.lineno))
        passthrough = False
        if not r.lhs_alias and lhs_member and r.rhs and rhs_members[0] == lhs_member \
                and not r.aliases[0]:
            w("      yylhs.%s = yymsp[0].value.%s;" % (lhs_member, lhs_member))
            passthrough = True
        elif not r.lhs_alias and lhs_member:
            raise GrammarError("line %d: rule for %s gives no value" % (r.lineno, r.lhs))
        if r.code:
            body = substitute(r.code, r, lhs_member, rhs_members, r.rhs, sym_is_term)
            w("      " + body.strip())
        for k, s in enumerate(r.rhs):
            if r.aliases[k] or (passthrough and k == 0):
                continue
            m = rhs_members[k]
            if m and m in g.destructors and s not in a.term_num:
                w("      parserDestroyValue(pParse, %d, &yymsp[%d].value);" % (a.sym_num[s], k))
        w("      break;")
        w("    }")
    w("    default:")
    w("      break;")
    w("  }")
    w("}")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")

    if report_path:
        with open(report_path, "w", encoding="utf-8") as f:
            f.write("%d states, %d rules, %d action entries, %d conflicts resolved by precedence\n\n"
                    % (nstate, nrule, len(action), a.resolved))
            for s in range(nstate):
                f.write("state %d:\n%s\n" % (s, a.describe_state(s)))
                for t, x in sorted(a.actions[s].items()):
                    if x[0] == "s":
                        d = "shift %d" % x[1]
                    elif x[0] == "r":
                        d = "reduce %d (%s)" % (x[1] - 1, g.rules[x[1] - 1].lhs)
                    elif x[0] == "a":
                        d = "accept"
                    else:
                        d = "error"
                    f.write("    %-16s %s\n" % (a.term_names[t], d))
                f.write("\n")


def main(argv):
    args = [x for x in argv[1:] if not x.startswith("--")]
    report = None
    if "--report" in argv:
        report = argv[argv.index("--report") + 1]
        args.remove(report)
    if len(args) != 3:
        sys.stderr.write(__doc__)
        return 2
    grammar_path, tokens_path, out_path = args
    try:
        terminals, max_terminal = read_terminals(tokens_path)
        with open(grammar_path, encoding="utf-8") as f:
            g = parse_grammar(f.read(), terminals)
        for name in list(g.prec) + ([g.wildcard] if g.wildcard else []):
            if name not in terminals:
                raise GrammarError("%s is not a token class" % name)
        if g.fallback:
            for name in [g.fallback[0]] + g.fallback[1]:
                if name not in terminals:
                    raise GrammarError("fallback names unknown token class %s" % name)
        a = Automaton(g, {n: v for n, v in terminals.items() if v <= max_terminal},
                      max_terminal)
        a.build_lr0()
        a.compute_lookaheads()
        a.build_actions()
        if a.conflicts:
            for c in a.conflicts:
                state = int(c.split()[1].rstrip(":"))
                sys.stderr.write("%s: %s\n%s\n" % (grammar_path, c, a.describe_state(state)))
            sys.stderr.write("%s: %d unresolved conflicts\n" % (grammar_path, len(a.conflicts)))
            return 1
        generate(g, a, out_path, report)
    except GrammarError as e:
        sys.stderr.write("%s: %s\n" % (grammar_path, e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
