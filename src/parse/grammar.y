// The SQL grammar of Brimla, input of tools/lalr.py.
//
// Notation:
//   lhs(A) ::= SYM(X) other sym(Y). [PREC] { action }
// Upper-case symbols are token classes (src/parse/tokens.h, without TK_),
// lower-case ones nonterminals. A(X) names the semantic value of a symbol in
// the action; A|B|C lists alternative tokens (one rule each) and @X in the
// action is the class of the token matched there. [PREC] gives the rule the
// precedence of that token; otherwise a rule takes the precedence of its
// first token that has one. A rule without an action passes on the value of
// its first symbol when both have the same type.
//
// Ownership: values named by an action belong to it (it must hand them on or
// free them); values not named are released by the generated code; values
// left on the stack after an error are released by %destructor. Every
// compiler entry point takes over the trees handed to it unless its
// declaration says otherwise (TableDefEnd and SelectCompile leave the
// SELECT to the caller).
//
// Available in actions: pParse (ParseContext *), db (pParse->db).

%start sql_text.

// Operator precedence, lowest first.
%left OR.
%left AND.
%right NOT.
%left IS MATCH LIKE_WORD BETWEEN IN ISNULL NOTNULL NE EQ.
%left GT LE LT GE.
%right ESCAPE.
%left BIT_AND BIT_OR SHL SHR.
%left PLUS MINUS.
%left STAR SLASH PERCENT.
%left CONCAT.
%left COLLATE.
%right NEGATE POSITIVE TILDE.

// Keywords that may serve as names wherever their keyword meaning is
// impossible.
%fallback IDENT
  EXPLAIN QUERY PLAN BEGIN DEFERRED IMMEDIATE EXCLUSIVE END IF TEMP ABORT
  AFTER ANALYZE ASC ATTACH BEFORE CASCADE CAST CONFLICT DATABASE DESC DETACH
  EACH FAIL FOR IGNORE INITIALLY INSTEAD LIKE_WORD MATCH KEY OF OFFSET PRAGMA
  RAISE REPLACE RESTRICT ROW TRIGGER VACUUM VIEW VIRTUAL REINDEX RENAME
  TIME_WORD.

// Any token without an action of its own inside CREATE VIRTUAL TABLE
// arguments.
%wildcard ANY_TOKEN.

// Semantic value types: the member of ParserValue (parse/parser.cpp).
%type tok name qualifier word default_word type_spec type_words signed_number
  plus_number minus_number numeric_literal pragma_value column_name column_def
  alias_opt collate_opt index_column_name table_constraints_opt trigger_head.
%type i txn_kind temp_flag if_not_exists if_exists distinct_flag sort_order
  autoincrement_flag unique_flag on_conflict or_conflict conflict_action
  raise_action insert_verb ref_actions ref_action_kind deferrable_clause
  deferrable_opt initially_opt compound_op join_op trigger_timing between_word
  in_word.
%type like like_word.
%type lim limit_clause_opt.
%type trigop trigger_operation.
%type ref ref_action.
%type expr expr literal where_clause_opt having_clause_opt join_on_opt sort_item
  escape_opt case_operand_opt else_opt when_opt attach_key_opt.
%type elist result_columns result_prefix group_by_opt order_by_clause_opt
  sort_list expr_list expr_list_opt set_list value_list when_list
  index_columns ref_columns_opt.
%type src from_clause from_items from_prefix qualified_name.
%type ids name_list column_list_opt join_using_opt.
%type sel select_stmt simple_select paren_source.
%type step trigger_body trigger_step.

%destructor expr { brimla3ExprFree(db, $$); }
%destructor elist { brimla3ExprListFree(db, $$); }
%destructor src { brimla3FromListFree(db, $$); }
%destructor ids { brimla3NameListFree(db, $$); }
%destructor sel { brimla3SelectStmtFree(db, $$); }
%destructor step { brimla3TriggerStepFree(db, $$); }
%destructor lim { brimla3ExprFree(db, $$.pLimit); brimla3ExprFree(db, $$.pOffset); }
%destructor trigop { brimla3NameListFree(db, $$.pColumns); }

// ---- Statement framing ------------------------------------------------------
sql_text ::= statement_list.
statement_list ::= statement_list statement_item.
statement_list ::= statement_item.
statement_item ::= SEMICOLON.
statement_item ::= explain_prefix statement_core SEMICOLON.
explain_prefix ::= . { brimla3StatementBegin(pParse, 0); }
explain_prefix ::= EXPLAIN. { brimla3StatementBegin(pParse, 1); }
explain_prefix ::= EXPLAIN QUERY PLAN. { brimla3StatementBegin(pParse, 2); }
statement_core ::= command. { brimla3StatementFinish(pParse); }

// ---- Transactions -------------------------------------------------------------
command ::= BEGIN txn_kind(K) txn_word. { brimla3CodeBeginTxn(pParse, K); }
txn_kind(A) ::= . { A = TK_DEFERRED; }
txn_kind(A) ::= DEFERRED|IMMEDIATE|EXCLUSIVE(X). { A = @X; }
txn_word ::= .
txn_word ::= TRANSACTION.
txn_word ::= TRANSACTION name.
command ::= COMMIT txn_word. { brimla3CodeCommitTxn(pParse); }
command ::= END txn_word. { brimla3CodeCommitTxn(pParse); }
command ::= ROLLBACK txn_word. { brimla3CodeRollbackTxn(pParse); }

// ---- CREATE TABLE ----------------------------------------------------------------
command ::= create_table_head create_table_body.
create_table_head ::= CREATE temp_flag(T) TABLE if_not_exists(E) name(X) qualifier(Y). {
  brimla3TableDefBegin(pParse, &X, &Y, T, 0, 0, E);
}
temp_flag(A) ::= TEMP. { A = 1; }
temp_flag(A) ::= . { A = 0; }
if_not_exists(A) ::= IF NOT EXISTS. { A = 1; }
if_not_exists(A) ::= . { A = 0; }

create_table_body ::= LPAREN column_defs table_constraints_opt(X) RPAREN(E). {
  brimla3TableDefEnd(pParse, &X, &E, nullptr);
}
create_table_body ::= AS select_stmt(S). {
  brimla3TableDefEnd(pParse, nullptr, nullptr, S);
  brimla3SelectStmtFree(db, S);
}
column_defs ::= column_defs COMMA column_def.
column_defs ::= column_def.

// The span runs from the name to the end of the most recent token read,
// which is the token after the definition (or, at the end of an ALTER TABLE
// ADD text, the definition's last token).
column_def(A) ::= column_name(X) type_opt column_constraints. {
  A = parserSpan(X, pParse->lastToken);
}
column_name(A) ::= name(X). { brimla3TableDefAddColumn(pParse, &X); A = X; }
type_opt ::= .
type_opt ::= type_spec(X). { brimla3TableDefSetColumnType(pParse, &X); }
type_spec(A) ::= type_words(X). { A = X; }
type_spec(A) ::= type_words(X) LPAREN signed_number RPAREN(Y). { A = parserSpan(X, Y); }
type_spec(A) ::= type_words(X) LPAREN signed_number COMMA signed_number RPAREN(Y). {
  A = parserSpan(X, Y);
}
type_words(A) ::= word(X). { A = X; }
type_words(A) ::= type_words(X) word(Y). { A = parserSpan(X, Y); }
signed_number(A) ::= plus_number(X). { A = X; }
signed_number(A) ::= minus_number(X). { A = X; }

column_constraints ::= column_constraints column_constraint.
column_constraints ::= .
column_constraint ::= CONSTRAINT name column_constraint_body.
column_constraint ::= column_constraint_body.
column_constraint_body ::= DEFAULT literal(X). { brimla3TableDefSetDefault(pParse, X); }
column_constraint_body ::= DEFAULT PLUS literal(X). { brimla3TableDefSetDefault(pParse, X); }
column_constraint_body ::= DEFAULT LPAREN expr(X) RPAREN. { brimla3TableDefSetDefault(pParse, X); }
column_constraint_body ::= DEFAULT MINUS literal(X). {
  brimla3TableDefSetDefault(pParse, brimla3ExprNew(pParse, TK_NEGATE, X, nullptr, nullptr));
}
column_constraint_body ::= DEFAULT default_word(X). {
  brimla3TableDefSetDefault(pParse, brimla3ExprNew(pParse, TK_STRING_LIT, nullptr, nullptr, &X));
}
column_constraint_body ::= NULL on_conflict.
column_constraint_body ::= NOT NULL on_conflict(R). { brimla3TableDefSetNotNull(pParse, R); }
column_constraint_body ::= PRIMARY KEY sort_order(Z) on_conflict(R) autoincrement_flag(I). {
  brimla3TableDefSetPrimaryKey(pParse, nullptr, R, I, Z);
}
column_constraint_body ::= UNIQUE on_conflict(R). {
  brimla3IndexCreate(pParse, nullptr, nullptr, nullptr, nullptr, R, nullptr, nullptr, 0, 0);
}
column_constraint_body ::= CHECK LPAREN expr(X) RPAREN. { brimla3TableDefAddCheck(pParse, X); }
column_constraint_body ::= REFERENCES name(T) ref_columns_opt(C) ref_actions(R). {
  brimla3TableDefAddForeignKey(pParse, nullptr, &T, C, R);
}
column_constraint_body ::= deferrable_clause(D). { brimla3TableDefSetFkDeferred(pParse, D); }
column_constraint_body ::= COLLATE word(C). { brimla3TableDefSetCollation(pParse, &C); }

autoincrement_flag(A) ::= . { A = 0; }
autoincrement_flag(A) ::= AUTOINCREMENT. { A = 1; }

// Foreign-key actions: delete in bits 0-7, update in 8-15, insert in 16-23.
ref_actions(A) ::= . { A = ON_ERROR_RESTRICT * 0x010101; }
ref_actions(A) ::= ref_actions(X) ref_action(Y). { A = (X & ~Y.mask) | Y.value; }
ref_action(A) ::= MATCH name. { A.value = 0; A.mask = 0; }
ref_action(A) ::= ON DELETE ref_action_kind(X). { A.value = X; A.mask = 0xff; }
ref_action(A) ::= ON UPDATE ref_action_kind(X). { A.value = X << 8; A.mask = 0xff00; }
ref_action(A) ::= ON INSERT ref_action_kind(X). { A.value = X << 16; A.mask = 0xff0000; }
ref_action_kind(A) ::= SET NULL. { A = ON_ERROR_SET_NULL; }
ref_action_kind(A) ::= SET DEFAULT. { A = ON_ERROR_SET_DEFAULT; }
ref_action_kind(A) ::= CASCADE. { A = ON_ERROR_CASCADE; }
ref_action_kind(A) ::= RESTRICT. { A = ON_ERROR_RESTRICT; }
deferrable_clause(A) ::= NOT DEFERRABLE initially_opt(X). { A = X; }
deferrable_clause(A) ::= DEFERRABLE initially_opt(X). { A = X; }
initially_opt(A) ::= . { A = 0; }
initially_opt(A) ::= INITIALLY DEFERRED. { A = 1; }
initially_opt(A) ::= INITIALLY IMMEDIATE. { A = 0; }

table_constraints_opt(A) ::= . { A = Token{}; }
table_constraints_opt(A) ::= COMMA(X) table_constraints. { A = X; }
table_constraints ::= table_constraints COMMA table_constraint.
table_constraints ::= table_constraints table_constraint.
table_constraints ::= table_constraint.
table_constraint ::= CONSTRAINT name.
table_constraint ::= PRIMARY KEY LPAREN index_columns(X) autoincrement_flag(I) RPAREN on_conflict(R). {
  brimla3TableDefSetPrimaryKey(pParse, X, R, I, 0);
}
table_constraint ::= UNIQUE LPAREN index_columns(X) RPAREN on_conflict(R). {
  brimla3IndexCreate(pParse, nullptr, nullptr, nullptr, X, R, nullptr, nullptr, 0, 0);
}
table_constraint ::= CHECK LPAREN expr(E) RPAREN on_conflict. { brimla3TableDefAddCheck(pParse, E); }
table_constraint ::= FOREIGN KEY LPAREN index_columns(F) RPAREN REFERENCES name(T)
                     ref_columns_opt(C) ref_actions(R) deferrable_opt(D). {
  brimla3TableDefAddForeignKey(pParse, F, &T, C, R);
  brimla3TableDefSetFkDeferred(pParse, D);
}
deferrable_opt(A) ::= . { A = 0; }
deferrable_opt(A) ::= deferrable_clause(X). { A = X; }

on_conflict(A) ::= . { A = ON_ERROR_DEFAULT; }
on_conflict(A) ::= ON CONFLICT conflict_action(X). { A = X; }
or_conflict(A) ::= . { A = ON_ERROR_DEFAULT; }
or_conflict(A) ::= OR conflict_action(X). { A = X; }
conflict_action(A) ::= raise_action(X). { A = X; }
conflict_action(A) ::= IGNORE. { A = ON_ERROR_IGNORE; }
conflict_action(A) ::= REPLACE. { A = ON_ERROR_REPLACE; }
raise_action(A) ::= ROLLBACK. { A = ON_ERROR_ROLLBACK; }
raise_action(A) ::= ABORT. { A = ON_ERROR_ABORT; }
raise_action(A) ::= FAIL. { A = ON_ERROR_FAIL; }

// ---- Names ------------------------------------------------------------------------
// The value is the token as written, quotes included.
name(A) ::= IDENT|STRING_LIT|JOIN_WORD(X). { A = X; }
word(A) ::= IDENT|STRING_LIT(X). { A = X; }
default_word(A) ::= IDENT(X). { A = X; }
qualifier(A) ::= . { A = Token{}; }
qualifier(A) ::= DOT name(X). { A = X; }
qualified_name(A) ::= name(X) qualifier(Y). { A = brimla3FromListAdd(pParse, nullptr, &X, &Y); }

// ---- DROP TABLE, CREATE and DROP VIEW ------------------------------------------
command ::= DROP TABLE if_exists(E) qualified_name(X). { brimla3TableDrop(pParse, X, 0, E); }
command ::= DROP VIEW if_exists(E) qualified_name(X). { brimla3TableDrop(pParse, X, 1, E); }
if_exists(A) ::= IF EXISTS. { A = 1; }
if_exists(A) ::= . { A = 0; }
command ::= CREATE(B) temp_flag(T) VIEW if_not_exists(E) name(X) qualifier(Y) AS select_stmt(S). {
  brimla3ViewCreate(pParse, &B, &X, &Y, S, T, E);
}

// ---- SELECT -------------------------------------------------------------------------
command ::= select_stmt(X). {
  if (pParse->xSelectParsed && X) pParse->xSelectParsed(pParse->pSelectParsedArg, X);
  SelectDest dest = {DEST_CALLBACK, 0, 0, 0};
  brimla3SelectCompile(pParse, X, &dest, nullptr, 0, nullptr, nullptr);
  brimla3SelectStmtFree(db, X);
}
select_stmt(A) ::= simple_select(X). { A = X; }
// A compound is a chain that starts at its last arm.
select_stmt(A) ::= select_stmt(X) compound_op(Y) simple_select(Z). {
  if (Z) {
    Z->op = (uint8_t)Y;
    Z->pPrior = X;
  } else {
    brimla3SelectStmtFree(db, X);
  }
  A = Z;
}
compound_op(A) ::= UNION. { A = TK_UNION; }
compound_op(A) ::= UNION ALL. { A = TK_ALL; }
compound_op(A) ::= EXCEPT|INTERSECT(X). { A = @X; }
simple_select(A) ::= SELECT distinct_flag(D) result_columns(W) from_clause(X) where_clause_opt(Y)
                     group_by_opt(P) having_clause_opt(Q) order_by_clause_opt(Z)
                     limit_clause_opt(L). {
  A = brimla3SelectStmtNew(pParse, W, X, Y, P, Q, Z, D, L.pLimit, L.pOffset);
}
distinct_flag(A) ::= DISTINCT. { A = 1; }
distinct_flag(A) ::= ALL. { A = 0; }
distinct_flag(A) ::= . { A = 0; }

result_prefix(A) ::= result_columns(X) COMMA. { A = X; }
result_prefix(A) ::= . { A = nullptr; }
result_columns(A) ::= result_prefix(P) expr(X) alias_opt(Y). {
  A = brimla3ExprListAdd(pParse, P, X, Y.n > 0 ? &Y : nullptr);
}
result_columns(A) ::= result_prefix(P) STAR. {
  A = brimla3ExprListAdd(pParse, P, brimla3ExprNew(pParse, TK_ALL, nullptr, nullptr, nullptr), nullptr);
}
result_columns(A) ::= result_prefix(P) name(X) DOT STAR. {
  ExprNode *pLeft = brimla3ExprNew(pParse, TK_IDENT, nullptr, nullptr, &X);
  ExprNode *pRight = brimla3ExprNew(pParse, TK_ALL, nullptr, nullptr, nullptr);
  A = brimla3ExprListAdd(pParse, P, brimla3ExprNew(pParse, TK_DOT, pLeft, pRight, nullptr), nullptr);
}
alias_opt(A) ::= AS name(X). { A = X; }
alias_opt(A) ::= word(X). { A = X; }
alias_opt(A) ::= . { A = Token{}; }

from_clause(A) ::= . { A = (FromList *)brimla3DbMallocZero(db, (int)sizeof(FromList)); }
from_clause(A) ::= FROM from_items(X). { A = X; brimla3FromListShiftJoins(A); }
// The join type is stored on the item left of the join words; the shift
// above moves it onto the item right of them.
from_prefix(A) ::= from_items(X) join_op(Y). {
  A = X;
  if (A && A->nSrc > 0) A->a[A->nSrc - 1].jointype = (uint8_t)Y;
}
from_prefix(A) ::= . { A = nullptr; }
from_items(A) ::= from_prefix(X) name(Y) qualifier(D) alias_opt(Z) join_on_opt(N) join_using_opt(U). {
  A = brimla3FromListAddTerm(pParse, X, &Y, &D, &Z, nullptr, N, U);
}
from_items(A) ::= from_prefix(X) LPAREN paren_source(S) RPAREN alias_opt(Z) join_on_opt(N)
                  join_using_opt(U). {
  A = brimla3FromListAddTerm(pParse, X, nullptr, nullptr, &Z, S, N, U);
}
paren_source(A) ::= select_stmt(X). { A = X; }
paren_source(A) ::= from_items(F). {
  brimla3FromListShiftJoins(F);
  A = brimla3SelectStmtNew(pParse, nullptr, F, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
}
join_op(A) ::= COMMA|JOIN. { A = JOIN_INNER; }
join_op(A) ::= JOIN_WORD(X) JOIN. { A = brimla3JoinTypeFromWords(pParse, &X, nullptr, nullptr); }
join_op(A) ::= JOIN_WORD(X) name(Y) JOIN. { A = brimla3JoinTypeFromWords(pParse, &X, &Y, nullptr); }
join_op(A) ::= JOIN_WORD(X) name(Y) name(Z) JOIN. { A = brimla3JoinTypeFromWords(pParse, &X, &Y, &Z); }
join_on_opt(A) ::= ON expr(X). { A = X; }
join_on_opt(A) ::= . { A = nullptr; }
join_using_opt(A) ::= USING LPAREN name_list(L) RPAREN. { A = L; }
join_using_opt(A) ::= . { A = nullptr; }

order_by_clause_opt(A) ::= . { A = nullptr; }
order_by_clause_opt(A) ::= ORDER BY sort_list(X). { A = X; }
sort_list(A) ::= sort_list(X) COMMA sort_item(Y) sort_order(Z). {
  A = brimla3ExprListAdd(pParse, X, Y, nullptr);
  if (A && A->nExpr > 0) A->a[A->nExpr - 1].sortOrder = (uint8_t)Z;
}
sort_list(A) ::= sort_item(Y) sort_order(Z). {
  A = brimla3ExprListAdd(pParse, nullptr, Y, nullptr);
  if (A && A->nExpr > 0) A->a[A->nExpr - 1].sortOrder = (uint8_t)Z;
}
sort_item(A) ::= expr(X). { A = X; }
sort_order(A) ::= ASC. { A = 0; }
sort_order(A) ::= DESC. { A = 1; }
sort_order(A) ::= . { A = 0; }
group_by_opt(A) ::= . { A = nullptr; }
group_by_opt(A) ::= GROUP BY expr_list(X). { A = X; }
having_clause_opt(A) ::= . { A = nullptr; }
having_clause_opt(A) ::= HAVING expr(X). { A = X; }
limit_clause_opt(A) ::= . { A.pLimit = nullptr; A.pOffset = nullptr; }
limit_clause_opt(A) ::= LIMIT expr(X). { A.pLimit = X; A.pOffset = nullptr; }
limit_clause_opt(A) ::= LIMIT expr(X) OFFSET expr(Y). { A.pLimit = X; A.pOffset = Y; }
// LIMIT offset, count.
limit_clause_opt(A) ::= LIMIT expr(X) COMMA expr(Y). { A.pOffset = X; A.pLimit = Y; }

// ---- DELETE, UPDATE, INSERT ------------------------------------------------------
command ::= DELETE FROM qualified_name(X) where_clause_opt(Y). { brimla3DeleteCompile(pParse, X, Y); }
where_clause_opt(A) ::= . { A = nullptr; }
where_clause_opt(A) ::= WHERE expr(X). { A = X; }
command ::= UPDATE or_conflict(R) qualified_name(X) SET set_list(Y) where_clause_opt(Z). {
  brimla3ExprListLimit(pParse, Y, MAX_COLUMNS, "set list");
  brimla3UpdateCompile(pParse, X, Y, Z, R);
}
set_list(A) ::= set_list(Z) COMMA name(X) EQ expr(Y). { A = brimla3ExprListAdd(pParse, Z, Y, &X); }
set_list(A) ::= name(X) EQ expr(Y). { A = brimla3ExprListAdd(pParse, nullptr, Y, &X); }
command ::= insert_verb(R) INTO qualified_name(X) column_list_opt(F) VALUES LPAREN value_list(Y) RPAREN. {
  brimla3InsertCompile(pParse, X, Y, nullptr, F, R);
}
command ::= insert_verb(R) INTO qualified_name(X) column_list_opt(F) select_stmt(S). {
  brimla3InsertCompile(pParse, X, nullptr, S, F, R);
}
command ::= insert_verb(R) INTO qualified_name(X) column_list_opt(F) DEFAULT VALUES. {
  brimla3InsertCompile(pParse, X, nullptr, nullptr, F, R);
}
insert_verb(A) ::= INSERT or_conflict(R). { A = R; }
insert_verb(A) ::= REPLACE. { A = ON_ERROR_REPLACE; }
value_list(A) ::= value_list(X) COMMA expr(Y). { A = brimla3ExprListAdd(pParse, X, Y, nullptr); }
value_list(A) ::= expr(Y). { A = brimla3ExprListAdd(pParse, nullptr, Y, nullptr); }
column_list_opt(A) ::= . { A = nullptr; }
column_list_opt(A) ::= LPAREN name_list(X) RPAREN. { A = X; }
name_list(A) ::= name_list(X) COMMA name(Y). { A = brimla3NameListAdd(pParse, X, &Y); }
name_list(A) ::= name(Y). { A = brimla3NameListAdd(pParse, nullptr, &Y); }

// ---- Expressions ----------------------------------------------------------------
expr(A) ::= literal(X). { A = X; }
expr(A) ::= LPAREN(B) expr(X) RPAREN(E). { A = X; brimla3ExprSetSpan(A, &B, &E); }
literal(A) ::= NULL|INTEGER_LIT|FLOAT_LIT|BLOB_LIT|STRING_LIT(X). {
  A = brimla3ExprNew(pParse, @X, nullptr, nullptr, &X);
}
literal(A) ::= TIME_WORD(X). {
  A = brimla3ExprFunctionCall(pParse, nullptr, &X);
  if (A) {
    A->op = TK_CONST_FUNCTION;
    A->span = X;
  }
}
expr(A) ::= IDENT|JOIN_WORD(X). { A = brimla3ExprNew(pParse, TK_IDENT, nullptr, nullptr, &X); }
expr(A) ::= name(X) DOT name(Y). {
  ExprNode *pLeft = brimla3ExprNew(pParse, TK_IDENT, nullptr, nullptr, &X);
  ExprNode *pRight = brimla3ExprNew(pParse, TK_IDENT, nullptr, nullptr, &Y);
  A = brimla3ExprNew(pParse, TK_DOT, pLeft, pRight, nullptr);
}
expr(A) ::= name(X) DOT name(Y) DOT name(Z). {
  ExprNode *pDb = brimla3ExprNew(pParse, TK_IDENT, nullptr, nullptr, &X);
  ExprNode *pTab = brimla3ExprNew(pParse, TK_IDENT, nullptr, nullptr, &Y);
  ExprNode *pCol = brimla3ExprNew(pParse, TK_IDENT, nullptr, nullptr, &Z);
  A = brimla3ExprNew(pParse, TK_DOT, pDb, brimla3ExprNew(pParse, TK_DOT, pTab, pCol, nullptr), nullptr);
}
expr(A) ::= REGISTER_REF(X). { A = brimla3ExprRegisterRef(pParse, &X); }
expr(A) ::= PARAMETER(X). {
  A = brimla3ExprNew(pParse, TK_PARAMETER, nullptr, nullptr, &X);
  brimla3ExprNumberVariable(pParse, A);
}
expr(A) ::= expr(E) COLLATE word(C). { A = brimla3ExprSetCollation(pParse, E, &C); }
expr(A) ::= CAST(X) LPAREN expr(E) AS type_spec(T) RPAREN(Y). {
  A = brimla3ExprNew(pParse, TK_CAST, E, nullptr, &T);
  brimla3ExprSetSpan(A, &X, &Y);
}
expr(A) ::= IDENT(X) LPAREN distinct_flag(D) expr_list_opt(Y) RPAREN(E). {
  if (Y && Y->nExpr > MAX_FUNCTION_ARG) {
    brimla3ReportCompileError(pParse, "too many arguments on function %T", &X);
  }
  A = brimla3ExprFunctionCall(pParse, Y, &X);
  brimla3ExprSetSpan(A, &X, &E);
  if (D && A) A->flags |= EP_Distinct;
}
expr(A) ::= IDENT(X) LPAREN STAR RPAREN(E). {
  A = brimla3ExprFunctionCall(pParse, nullptr, &X);
  brimla3ExprSetSpan(A, &X, &E);
}
expr(A) ::= expr(X) AND|OR|GT|LE|LT|GE|NE|EQ(OP) expr(Y). {
  A = brimla3ExprNew(pParse, @OP, X, Y, nullptr);
}
expr(A) ::= expr(X) BIT_AND|BIT_OR|SHL|SHR|PLUS|MINUS(OP) expr(Y). {
  A = brimla3ExprNew(pParse, @OP, X, Y, nullptr);
}
expr(A) ::= expr(X) STAR|SLASH|PERCENT|CONCAT(OP) expr(Y). {
  A = brimla3ExprNew(pParse, @OP, X, Y, nullptr);
}

like_word(A) ::= LIKE_WORD|MATCH(X). { A.op = X; A.negated = 0; }
like_word(A) ::= NOT LIKE_WORD|MATCH(X). { A.op = X; A.negated = 1; }
escape_opt(A) ::= ESCAPE expr(X). [ESCAPE] { A = X; }
escape_opt(A) ::= . [ESCAPE] { A = nullptr; }
// x LIKE pattern ESCAPE e calls like(pattern, x, e).
expr(A) ::= expr(X) like_word(OP) expr(Y) escape_opt(E). [LIKE_WORD] {
  Token first = X ? X->span : Token{};
  Token last = Y ? Y->span : Token{};
  ExprList *pList = brimla3ExprListAdd(pParse, nullptr, Y, nullptr);
  pList = brimla3ExprListAdd(pParse, pList, X, nullptr);
  if (E) pList = brimla3ExprListAdd(pParse, pList, E, nullptr);
  A = brimla3ExprFunctionCall(pParse, pList, &OP.op);
  if (A) A->flags |= EP_Infix;
  brimla3ExprSetSpan(A, &first, &last);
  if (OP.negated) {
    A = brimla3ExprNew(pParse, TK_NOT, A, nullptr, nullptr);
    brimla3ExprSetSpan(A, &first, &last);
  }
}
expr(A) ::= expr(X) ISNULL|NOTNULL(E). {
  Token first = X ? X->span : Token{};
  A = brimla3ExprNew(pParse, @E, X, nullptr, nullptr);
  brimla3ExprSetSpan(A, &first, &E);
}
expr(A) ::= expr(X) IS NULL(E). {
  Token first = X ? X->span : Token{};
  A = brimla3ExprNew(pParse, TK_ISNULL, X, nullptr, nullptr);
  brimla3ExprSetSpan(A, &first, &E);
}
expr(A) ::= expr(X) NOT NULL(E). {
  Token first = X ? X->span : Token{};
  A = brimla3ExprNew(pParse, TK_NOTNULL, X, nullptr, nullptr);
  brimla3ExprSetSpan(A, &first, &E);
}
expr(A) ::= expr(X) IS NOT NULL(E). {
  Token first = X ? X->span : Token{};
  A = brimla3ExprNew(pParse, TK_NOTNULL, X, nullptr, nullptr);
  brimla3ExprSetSpan(A, &first, &E);
}
expr(A) ::= NOT|TILDE(B) expr(X). {
  Token last = X ? X->span : Token{};
  A = brimla3ExprNew(pParse, @B, X, nullptr, nullptr);
  brimla3ExprSetSpan(A, &B, &last);
}
expr(A) ::= MINUS(B) expr(X). [NEGATE] {
  Token last = X ? X->span : Token{};
  A = brimla3ExprNew(pParse, TK_NEGATE, X, nullptr, nullptr);
  brimla3ExprSetSpan(A, &B, &last);
}
expr(A) ::= PLUS(B) expr(X). [POSITIVE] {
  Token last = X ? X->span : Token{};
  A = brimla3ExprNew(pParse, TK_POSITIVE, X, nullptr, nullptr);
  brimla3ExprSetSpan(A, &B, &last);
}

between_word(A) ::= BETWEEN. { A = 0; }
between_word(A) ::= NOT BETWEEN. { A = 1; }
// The rule carries BETWEEN's precedence (not that of its AND), so that the
// lower bound's AND and a following AND resolve without conflict.
expr(A) ::= expr(W) between_word(N) expr(X) AND expr(Y). [BETWEEN] {
  Token first = W ? W->span : Token{};
  Token last = Y ? Y->span : Token{};
  ExprList *pList = brimla3ExprListAdd(pParse, nullptr, X, nullptr);
  pList = brimla3ExprListAdd(pParse, pList, Y, nullptr);
  A = parserExprWithList(pParse, TK_BETWEEN, W, pList);
  if (N) A = brimla3ExprNew(pParse, TK_NOT, A, nullptr, nullptr);
  brimla3ExprSetSpan(A, &first, &last);
}
in_word(A) ::= IN. { A = 0; }
in_word(A) ::= NOT IN. { A = 1; }
expr(A) ::= expr(X) in_word(N) LPAREN expr_list_opt(Y) RPAREN(E). [IN] {
  Token first = X ? X->span : Token{};
  A = parserExprWithList(pParse, TK_IN, X, Y);
  if (N) A = brimla3ExprNew(pParse, TK_NOT, A, nullptr, nullptr);
  brimla3ExprSetSpan(A, &first, &E);
}
expr(A) ::= expr(X) in_word(N) LPAREN select_stmt(Y) RPAREN(E). [IN] {
  Token first = X ? X->span : Token{};
  A = parserExprWithSelect(pParse, TK_IN, X, Y);
  if (N) A = brimla3ExprNew(pParse, TK_NOT, A, nullptr, nullptr);
  brimla3ExprSetSpan(A, &first, &E);
}
// x IN tbl: a subquery that selects all columns of the table.
expr(A) ::= expr(X) in_word(N) name(Y) qualifier(Z). [IN] {
  Token first = X ? X->span : Token{};
  FromList *pSrc = brimla3FromListAdd(pParse, nullptr, &Y, &Z);
  SelectStmt *pSel = brimla3SelectStmtNew(pParse, nullptr, pSrc, nullptr, nullptr, nullptr,
                                          nullptr, 0, nullptr, nullptr);
  A = parserExprWithSelect(pParse, TK_IN, X, pSel);
  if (N) A = brimla3ExprNew(pParse, TK_NOT, A, nullptr, nullptr);
  brimla3ExprSetSpan(A, &first, Z.z ? &Z : &Y);
}
expr(A) ::= LPAREN(B) select_stmt(X) RPAREN(E). {
  A = parserExprWithSelect(pParse, TK_SELECT, nullptr, X);
  brimla3ExprSetSpan(A, &B, &E);
}
expr(A) ::= EXISTS(B) LPAREN select_stmt(X) RPAREN(E). {
  A = parserExprWithSelect(pParse, TK_EXISTS, nullptr, X);
  brimla3ExprSetSpan(A, &B, &E);
}
// CASE: left is the operand, right the ELSE value, the list holds WHEN and
// THEN expressions alternately.
expr(A) ::= CASE(C) case_operand_opt(X) when_list(Y) else_opt(Z) END(E). {
  A = brimla3ExprNew(pParse, TK_CASE, X, Z, nullptr);
  A = parserAttachList(pParse, A, Y);
  brimla3ExprSetSpan(A, &C, &E);
}
when_list(A) ::= when_list(X) WHEN expr(Y) THEN expr(Z). {
  A = brimla3ExprListAdd(pParse, X, Y, nullptr);
  A = brimla3ExprListAdd(pParse, A, Z, nullptr);
}
when_list(A) ::= WHEN expr(Y) THEN expr(Z). {
  A = brimla3ExprListAdd(pParse, nullptr, Y, nullptr);
  A = brimla3ExprListAdd(pParse, A, Z, nullptr);
}
else_opt(A) ::= ELSE expr(X). { A = X; }
else_opt(A) ::= . { A = nullptr; }
case_operand_opt(A) ::= expr(X). { A = X; }
case_operand_opt(A) ::= . { A = nullptr; }
expr_list_opt(A) ::= expr_list(X). { A = X; }
expr_list_opt(A) ::= . { A = nullptr; }
expr_list(A) ::= expr_list(X) COMMA expr(Y). { A = brimla3ExprListAdd(pParse, X, Y, nullptr); }
expr_list(A) ::= expr(Y). { A = brimla3ExprListAdd(pParse, nullptr, Y, nullptr); }
expr(A) ::= RAISE(X) LPAREN IGNORE RPAREN(Y). {
  A = brimla3ExprNew(pParse, TK_RAISE, nullptr, nullptr, nullptr);
  if (A) A->iColumn = ON_ERROR_IGNORE;
  brimla3ExprSetSpan(A, &X, &Y);
}
expr(A) ::= RAISE(X) LPAREN raise_action(T) COMMA name(Z) RPAREN(Y). {
  A = brimla3ExprNew(pParse, TK_RAISE, nullptr, nullptr, &Z);
  if (A) A->iColumn = T;
  brimla3ExprSetSpan(A, &X, &Y);
}

// ---- CREATE and DROP INDEX, REINDEX ---------------------------------------------
command ::= CREATE(S) unique_flag(U) INDEX if_not_exists(NE) name(X) qualifier(D)
            ON name(Y) LPAREN index_columns(Z) RPAREN(E). {
  brimla3IndexCreate(pParse, &X, &D, brimla3FromListAdd(pParse, nullptr, &Y, nullptr), Z, U,
                     &S, &E, 0, NE);
}
unique_flag(A) ::= UNIQUE. { A = ON_ERROR_ABORT; }
unique_flag(A) ::= . { A = ON_ERROR_NONE; }
index_columns(A) ::= index_columns(X) COMMA index_column_name(Y) collate_opt(C) sort_order(Z). {
  A = parserAddIndexColumn(pParse, X, &Y, &C, Z);
}
index_columns(A) ::= index_column_name(Y) collate_opt(C) sort_order(Z). {
  A = parserAddIndexColumn(pParse, nullptr, &Y, &C, Z);
}
index_column_name(A) ::= name(X). { A = X; }
collate_opt(A) ::= . { A = Token{}; }
collate_opt(A) ::= COLLATE word(X). { A = X; }
ref_columns_opt(A) ::= . { A = nullptr; }
ref_columns_opt(A) ::= LPAREN index_columns(X) RPAREN. { A = X; }
command ::= DROP INDEX if_exists(E) qualified_name(X). { brimla3IndexDrop(pParse, X, E); }
command ::= REINDEX. { brimla3ReindexCompile(pParse, nullptr, nullptr); }
command ::= REINDEX name(X) qualifier(Y). { brimla3ReindexCompile(pParse, &X, &Y); }

// ---- PRAGMA -------------------------------------------------------------------------
command ::= PRAGMA name(X) qualifier(Z). { brimla3PragmaCompile(pParse, &X, &Z, nullptr, 0); }
command ::= PRAGMA name(X) qualifier(Z) EQ pragma_value(Y). { brimla3PragmaCompile(pParse, &X, &Z, &Y, 0); }
command ::= PRAGMA name(X) qualifier(Z) LPAREN pragma_value(Y) RPAREN. {
  brimla3PragmaCompile(pParse, &X, &Z, &Y, 0);
}
command ::= PRAGMA name(X) qualifier(Z) EQ ON(Y). { brimla3PragmaCompile(pParse, &X, &Z, &Y, 0); }
command ::= PRAGMA name(X) qualifier(Z) EQ minus_number(Y). { brimla3PragmaCompile(pParse, &X, &Z, &Y, 1); }
pragma_value(A) ::= plus_number(X). { A = X; }
pragma_value(A) ::= name(X). { A = X; }
plus_number(A) ::= plus_sign_opt numeric_literal(X). { A = X; }
minus_number(A) ::= MINUS numeric_literal(X). { A = X; }
numeric_literal(A) ::= INTEGER_LIT|FLOAT_LIT(X). { A = X; }
plus_sign_opt ::= PLUS.
plus_sign_opt ::= .

// ---- Triggers -----------------------------------------------------------------------
// The stored text runs from the trigger's name (the qualifier's, when
// qualified) through END.
command ::= CREATE trigger_head(H) BEGIN trigger_body(S) END(Z). {
  Token all = parserSpan(H, Z);
  brimla3TriggerEnd(pParse, S, &all);
}
trigger_head(A) ::= temp_flag(T) TRIGGER if_not_exists(NE) name(B) qualifier(Z) trigger_timing(C)
                    trigger_operation(D) ON qualified_name(E) for_each_row_opt when_opt(G). {
  brimla3TriggerBegin(pParse, &B, &Z, C, D.op, D.pColumns, E, G, T, NE);
  A = Z.n == 0 ? B : Z;
}
trigger_timing(A) ::= BEFORE. { A = TK_BEFORE; }
trigger_timing(A) ::= AFTER. { A = TK_AFTER; }
trigger_timing(A) ::= INSTEAD OF. { A = TK_INSTEAD; }
trigger_timing(A) ::= . { A = TK_BEFORE; }
trigger_operation(A) ::= DELETE|INSERT(X). { A.op = @X; A.pColumns = nullptr; }
trigger_operation(A) ::= UPDATE. { A.op = TK_UPDATE; A.pColumns = nullptr; }
trigger_operation(A) ::= UPDATE OF name_list(X). { A.op = TK_UPDATE; A.pColumns = X; }
for_each_row_opt ::= .
for_each_row_opt ::= FOR EACH ROW.
when_opt(A) ::= . { A = nullptr; }
when_opt(A) ::= WHEN expr(X). { A = X; }
trigger_body(A) ::= trigger_body(X) trigger_step(Y) SEMICOLON. {
  A = X;
  if (!A) {
    A = Y;
  } else if (Y) {
    A->pLast->pNext = Y;
    A->pLast = Y;
  }
}
trigger_body(A) ::= . { A = nullptr; }
// Table names in trigger steps take no database qualifier.
trigger_step(A) ::= UPDATE or_conflict(R) name(X) SET set_list(Y) where_clause_opt(Z). {
  A = brimla3TriggerStepUpdate(db, &X, Y, Z, R);
}
trigger_step(A) ::= insert_verb(R) INTO name(X) column_list_opt(F) VALUES LPAREN value_list(Y) RPAREN. {
  A = brimla3TriggerStepInsert(db, &X, F, Y, nullptr, R);
}
trigger_step(A) ::= insert_verb(R) INTO name(X) column_list_opt(F) select_stmt(S). {
  A = brimla3TriggerStepInsert(db, &X, F, nullptr, S, R);
}
trigger_step(A) ::= DELETE FROM name(X) where_clause_opt(Y). { A = brimla3TriggerStepDelete(db, &X, Y); }
trigger_step(A) ::= select_stmt(X). { A = brimla3TriggerStepSelect(db, X); }
command ::= DROP TRIGGER if_exists(E) qualified_name(X). { brimla3TriggerDrop(pParse, X, E); }

// ---- ATTACH, DETACH, ANALYZE, VACUUM, ALTER TABLE ---------------------------------
command ::= ATTACH database_word_opt expr(F) AS expr(D) attach_key_opt(K). {
  brimla3AttachCompile(pParse, F, D, K);
}
command ::= DETACH database_word_opt expr(D). { brimla3DetachCompile(pParse, D); }
database_word_opt ::= DATABASE.
database_word_opt ::= .
attach_key_opt(A) ::= . { A = nullptr; }
attach_key_opt(A) ::= KEY expr(X). { A = X; }
command ::= ANALYZE. { brimla3AnalyzeCompile(pParse, nullptr, nullptr); }
command ::= ANALYZE name(X) qualifier(Y). { brimla3AnalyzeCompile(pParse, &X, &Y); }
command ::= VACUUM. { brimla3VacuumCompile(pParse); }
command ::= VACUUM name. { brimla3VacuumCompile(pParse); }
command ::= ALTER TABLE qualified_name(X) RENAME TO name(Z). { brimla3AlterRename(pParse, X, &Z); }
command ::= ALTER TABLE alter_target ADD column_word_opt column_def(Y). {
  brimla3AlterAddColumnEnd(pParse, &Y);
}
alter_target ::= qualified_name(X). { brimla3AlterAddColumnBegin(pParse, X); }
column_word_opt ::= COLUMN.
column_word_opt ::= .

// ---- CREATE VIRTUAL TABLE -------------------------------------------------------
command ::= create_virtual_head. { brimla3VirtualTableEnd(pParse, nullptr); }
command ::= create_virtual_head LPAREN module_args RPAREN(X). { brimla3VirtualTableEnd(pParse, &X); }
create_virtual_head ::= CREATE VIRTUAL TABLE name(X) qualifier(Y) USING name(Z). {
  brimla3VirtualTableBegin(pParse, &X, &Y, &Z);
}
module_args ::= module_arg.
module_args ::= module_args COMMA module_arg.
module_arg ::= . { brimla3VirtualTableArgStart(pParse); }
module_arg ::= module_arg module_arg_token.
module_arg_token ::= ANY_TOKEN(X). { brimla3VirtualTableArgAdd(pParse, &X); }
module_arg_token ::= module_lparen any_tokens RPAREN(X). { brimla3VirtualTableArgAdd(pParse, &X); }
module_lparen ::= LPAREN(X). { brimla3VirtualTableArgAdd(pParse, &X); }
any_tokens ::= .
any_tokens ::= any_tokens ANY_TOKEN(X). { brimla3VirtualTableArgAdd(pParse, &X); }
