#!/usr/bin/env node
// Checks statement texts as T-SQL: each is parsed with node-sql-parser (TransactSQL), and checked
// for what that parser lets through but SQL Server refuses.
//   check.js --self-test                         the checks refuse known-bad T-SQL, accept ours
//   check.js --statements FILE [--schema FILE]   FILE: one {"dialect":d,"params":n,"types":[t,...],"sql":"..."}
//                                                a line; types: the ODBC SQL type each value is bound as
// Exits 1 with one line a fault when any text fails.
'use strict';
const fs = require('fs');
const path = require('path');
const { Parser } = require(path.join(__dirname, 'node_modules', 'node-sql-parser'));

// SQL Server takes 2,100 parameters in one request (error 8003), and Microsoft's driver runs a
// prepared statement through sp_prepexec, whose own three count among them.
const MAX_PARAMS = 2096;

// Bound types SQL Server must not be sent: Microsoft's driver declares them as text, ntext and
// image, which are deprecated, and ntext is refused (error 4189) under an _SC or _UTF8 collation.
const LONG_TYPES = new Map([[-1, 'SQL_LONGVARCHAR'], [-10, 'SQL_WLONGVARCHAR'], [-4, 'SQL_LONGVARBINARY']]);

// Microsoft's list of reserved keywords of T-SQL.
const RESERVED = new Set(`add all alter and any as asc authorization backup begin between break browse
bulk by cascade case check checkpoint close clustered coalesce collate column commit compute
constraint contains containstable continue convert create cross current current_date current_time
current_timestamp current_user cursor database dbcc deallocate declare default delete deny desc disk
distinct distributed double drop dump else end errlvl escape except exec execute exists exit external
fetch file fillfactor for foreign freetext freetexttable from full function goto grant group having
holdlock identity identity_insert identitycol if in index inner insert intersect into is join key kill
left like lineno load merge national nocheck nonclustered not null nullif of off offsets on open
opendatasource openquery openrowset openxml option or order outer over percent pivot plan precision
primary print proc procedure public raiserror read readtext reconfigure references replication restore
restrict return revert revoke right rollback rowcount rowguidcol rule save schema securityaudit select
semantickeyphrasetable semanticsimilaritydetailstable semanticsimilaritytable session_user set setuser
shutdown some statistics system_user table tablesample textsize then to top tran transaction trigger
truncate try_convert tsequal union unique unpivot update updatetext use user values varying view
waitfor when where while with within writetext`.split(/\s+/));

// Words after which a name stands: a reserved word there is used as a name.
const NAME_FOLLOWS = new Set(['from', 'join', 'into', 'update', 'table']);
const COMPARISON = new Set(['=', '<>', '!=', '<', '>', '<=', '>=']);

// ---- Tokens

function tokenize(sql) {
  const out = [];
  let i = 0;
  const push = (t, v) => out.push({ t, v });
  while (i < sql.length) {
    const c = sql[i];
    const rest = sql.slice(i);
    let m;
    if (/\s/.test(c)) {
      m = /^\s+/.exec(rest); push('ws', m[0]);
    } else if (rest.startsWith('--')) {
      m = /^--[^\n]*/.exec(rest); push('ws', m[0]);
    } else if (rest.startsWith('/*')) {
      const end = sql.indexOf('*/', i + 2);
      const stop = end < 0 ? sql.length : end + 2;
      push('ws', sql.slice(i, stop)); i = stop; continue;
    } else if (c === "'" || ((c === 'N' || c === 'n') && sql[i + 1] === "'")) {
      let j = c === "'" ? i + 1 : i + 2;
      for (;;) {
        if (j >= sql.length) throw new Error('unterminated string literal');
        if (sql[j] === "'") { if (sql[j + 1] === "'") { j += 2; continue; } break; }
        j++;
      }
      push(c === "'" ? 'str' : 'nstr', sql.slice(i, j + 1)); i = j + 1; continue;
    } else if (c === '[') {
      let j = i + 1;
      for (;;) {
        if (j >= sql.length) throw new Error('unterminated [name]');
        if (sql[j] === ']') { if (sql[j + 1] === ']') { j += 2; continue; } break; }
        j++;
      }
      push('name', sql.slice(i, j + 1)); i = j + 1; continue;
    } else if (c === '"') {
      const end = sql.indexOf('"', i + 1);
      if (end < 0) throw new Error('unterminated "name"');
      push('name', sql.slice(i, end + 1)); i = end + 1; continue;
    } else if (c === '?') {
      m = ['?']; push('param', '?');
    } else if ((m = /^(0x[0-9a-f]*|\d+(\.\d*)?(e[+-]?\d+)?)/i.exec(rest))) {
      push('num', m[0]);
    } else if ((m = /^[@#]{0,2}[\p{L}_][\p{L}\p{N}_@$#]*/u.exec(rest))) {
      push('word', m[0]);
    } else if ((m = /^(<>|!=|<=|>=|\|\||::|[-+*\/%=<>!&|^~(),.;:])/.exec(rest))) {
      push(m[0] === '(' || m[0] === ')' ? m[0] : 'op', m[0]);
    } else {
      throw new Error(`unexpected character ${JSON.stringify(c)}`);
    }
    i += m[0].length;
  }
  return out;
}

const significant = (toks) => toks.filter((t) => t.t !== 'ws');
const lower = (t) => (t && t.t === 'word' ? t.v.toLowerCase() : undefined);
const bare = (t) => t.v.slice(1, -1).replace(/\]\]/g, ']').toLowerCase();

// Index of the token that closes the group opened at `open`.
function closing(toks, open) {
  let depth = 0;
  for (let i = open; i < toks.length; i++) {
    if (toks[i].t === '(') depth++;
    else if (toks[i].t === ')' && --depth === 0) return i;
  }
  return toks.length - 1;
}

// ---- Checks the parser does not make

function ownChecks(sql, declaredParams, names, types) {
  const faults = [];
  const toks = significant(tokenize(sql));
  const params = toks.filter((t) => t.t === 'param').length;
  if (Math.max(params, declaredParams || 0) > MAX_PARAMS)
    faults.push(`more than ${MAX_PARAMS} parameters (${Math.max(params, declaredParams || 0)})`);
  const long = [...new Set((types || []).filter((t) => LONG_TYPES.has(t)))].map((t) => LONG_TYPES.get(t));
  if (long.length) faults.push(`a value bound as ${long.join(', ')} (declared as a legacy text type)`);

  toks.forEach((t, i) => {
    const w = lower(t);
    const prev = lower(toks[i - 1]);
    const next = toks[i + 1];
    if (w === 'limit') faults.push('LIMIT is not T-SQL (TOP, or OFFSET ... FETCH)');
    if (w === 'true' || w === 'false') faults.push(`${t.v} is no T-SQL literal (use 1 and 0)`);
    if (t.v === '||') faults.push('|| is no T-SQL operator (use +)');
    if (t.t === 'str' && /[^\x00-\x7f]/.test(t.v)) faults.push(`non-ASCII text without N prefix: ${t.v}`);
    if (w === 'if' && ['table', 'index', 'view'].includes(prev) && lower(toks[i - 2]) === 'create')
      faults.push('CREATE ... IF NOT EXISTS is not T-SQL (IF OBJECT_ID(...) IS NULL CREATE ...)');
    if (w === 'top' && !(next && (next.t === '(' || next.t === 'num')))
      faults.push(`TOP ${next ? next.v : ''} needs parentheses`);
    if (w && RESERVED.has(w)) {
      if (names.has(w)) faults.push(`reserved word ${t.v} used as a name without brackets`);
      else if (NAME_FOLLOWS.has(prev) && !(prev === 'into' && w === 'values'))
        faults.push(`reserved word ${t.v} used as a name without brackets`);
      else if (next && COMPARISON.has(next.v) && !['case', 'when', 'then', 'else', 'and', 'or', 'not'].includes(w))
        faults.push(`reserved word ${t.v} used as a name without brackets`);
    }
  });

  // ORDER BY inside a parenthesised SELECT needs TOP, OFFSET or FOR XML there (error 1033).
  toks.forEach((t, i) => {
    if (t.t !== '(' || lower(toks[i + 1]) !== 'select') return;
    const end = closing(toks, i);
    let depth = 0, top = false, order = false;
    for (let j = i + 1; j < end; j++) {
      if (toks[j].t === '(') depth++;
      else if (toks[j].t === ')') depth--;
      else if (depth === 0) {
        const w = lower(toks[j]);
        if (w === 'top' || w === 'offset' || (w === 'for' && lower(toks[j + 1]) === 'xml')) top = true;
        if (w === 'order' && lower(toks[j + 1]) === 'by') order = true;
      }
    }
    if (order && !top) faults.push('ORDER BY in a subquery without TOP');
  });
  return faults;
}

// ---- The text handed to the parser

// node-sql-parser's TransactSQL grammar lacks some valid T-SQL; each rewrite below keeps the
// statement's shape, so what the parser then refuses is still a fault:
//   ?                         the ODBC marker; the driver sends it as @Pn
//   a & b                     bitwise AND, same precedence as + (Microsoft: operator precedence)
//   LIKE p ESCAPE 'c'         the ESCAPE clause is dropped
//   ((e) COLLATE name)        read as a function call over e (the grammar takes COLLATE after a
//                             column only, and no parenthesised item in an IN subquery)
function forParser(sql) {
  const toks = tokenize(sql);
  const out = [];
  let n = 0;
  for (let i = 0; i < toks.length; i++) {
    const t = toks[i];
    if (t.t === 'param') { out.push(`@P${++n}`); continue; }
    if (t.t === 'op' && t.v === '&') { out.push('+'); continue; }
    if (lower(t) === 'escape') {
      let j = i + 1;
      while (toks[j] && toks[j].t === 'ws') j++;
      if (toks[j] && (toks[j].t === 'str' || toks[j].t === 'nstr')) { i = j; continue; }
    }
    if (lower(t) === 'collate') {
      const last = (k) => { while (k >= 0 && /^\s*$/.test(out[k])) k--; return k; };
      const after = (j) => { while (toks[j] && toks[j].t === 'ws') j++; return j; };
      const k = last(out.length - 1);
      const name = after(i + 1);
      if (k >= 0 && out[k] === ')' && toks[name] && toks[name].t === 'word') {
        let start = k;
        for (let depth = 0; start >= 0; start--) {
          if (out[start] === ')') depth++;
          else if (out[start] === '(' && --depth === 0) break;
        }
        const group = out.splice(start);
        const open = last(out.length - 1);
        const close = after(name + 1);
        if (open >= 0 && out[open] === '(' && toks[close] && toks[close].t === ')') {
          out.splice(open);
          i = close;
        } else {
          i = name;
        }
        out.push(' collated', ...group);
        continue;
      }
    }
    out.push(t.v);
  }
  return out.join('');
}

const parser = new Parser();

function parseFault(sql) {
  try {
    parser.astify(forParser(sql), { database: 'TransactSQL' });
    return null;
  } catch (e) {
    const where = e.location ? ` at column ${e.location.start.column}` : '';
    return `not T-SQL${where}: ${String(e.message).slice(0, 160)}`;
  }
}

function check(sql, declaredParams, names, types) {
  let faults;
  try {
    faults = ownChecks(sql, declaredParams, names, types);
  } catch (e) {
    return [`cannot be read: ${e.message}`];
  }
  const p = parseFault(sql);
  if (p) faults.push(p);
  return faults;
}

// Bracketed names, so that a reserved word that is one of ours is never written bare.
function namesIn(texts) {
  const names = new Set();
  for (const s of texts) {
    try {
      for (const t of tokenize(s)) if (t.t === 'name') names.add(bare(t));
    } catch (e) { /* reported by check() */ }
  }
  return names;
}

// Statements of a script: batches split on GO lines, then on ";" outside strings and groups.
function scriptStatements(text) {
  const out = [];
  for (const batch of text.split(/^[ \t]*GO[ \t]*$/im)) {
    let cur = [], depth = 0;
    for (const t of tokenize(batch)) {
      if (t.t === '(') depth++;
      if (t.t === ')') depth--;
      if (t.t === 'op' && t.v === ';' && depth === 0) { out.push(cur.join('')); cur = []; continue; }
      cur.push(t.v);
    }
    out.push(cur.join(''));
  }
  return out.filter((s) => significant(tokenize(s)).length > 0).map((s) => s.trim());
}

// ---- Self-test

const BAD = [
  ['limit', 'SELECT [ID] FROM [plan] order by ID desc limit 1'],
  ['limit', 'select [ID] from [user] order by ID limit ? offset ?'],
  ['CREATE ... IF NOT EXISTS', 'create table if not exists [a] ([ID] int)'],
  ['CREATE ... IF NOT EXISTS', 'CREATE INDEX IF NOT EXISTS [ix_a] ON [a] ([x])'],
  ['needs parentheses', 'select top ? [ID] from [user] order by ID'],
  ['needs parentheses', 'select [ID] from [user] where ID not in (select top ? ID from [user] order by ID)'],
  ['ORDER BY in a subquery', 'select [ID] from (select [ID] from [user] order by [ID]) as [x]'],
  ['ORDER BY in a subquery', 'select [ID] from [plan] where [ID] in (select [ID] from [plan] order by [ID] desc)'],
  ['reserved word', 'select [ID] from user where [ID]=?'],
  ['reserved word', 'select [ID] from [plan] where file=?'],
  ['reserved word', 'update plan set [data]=? where [ID]=?'],
  ['||', "select [p_id] || '|' from [plan]"],
  ['literal', 'select [ID] from [user] where [state]=TRUE'],
  ['literal', 'update [plan] set [del_flag]=false where [ID]=?'],
  ['non-ASCII', "select count(ID) from [user] where state='状态1'"],
  ['non-ASCII', "insert into [imn] ([imn_cn]) values ('外观')"],
  ['parameters', `select [ID] from [operation_log] where [username] in (${Array(2097).fill('?').join(',')})`],
  ['not T-SQL', 'select [ID] from [user] where'],
  ['not T-SQL', 'select [ID] from [user] where [ID] = = ?'],
  ['not T-SQL', 'insert into [user] ([username] values (?)'],
  ['not T-SQL', 'select [ID] from [a] where [x] like ? escape'],
  ['not T-SQL', "select [ID] from [plan] where ([p_id] collate) = N'a'"],
];
const GOOD = [
  'select top (?) [ID],[username] from [user] where ([username] like ?) and ID not in (select top (?) ID from [user] where [username] like ? order by ID asc) order by ID asc',
  'SELECT top 1 [ID] FROM [plan] order by ID desc',
  "select top (?) [ID] from [user] where (state=N'状态1') and ID not in (select top (?) ID from [user] where state=N'状态1' order by ID asc) order by ID asc",
  "select [ID] from [plan] where ((coalesce([p_id],N'')+N'|') collate Latin1_General_BIN2) in (select ((coalesce([p_id],N'')+N'|') collate Latin1_General_BIN2) from [plan] group by ((coalesce([p_id],N'')+N'|') collate Latin1_General_BIN2) having count(*)>=2) order by [p_id] desc",
  'select [ID],[time],[data] from [plan] where ([scan_flag] & ?)<>0 and [del_flag]<>1 order by [ID] desc',
  "select count(ID) from [user] where [username] like ? escape '\\'",
  "select count(ID) from [plan_file] where [p_id] like ? ESCAPE N'!' and [plan_name] like ? escape '!'",
  'select [data] from (select [data],ROW_NUMBER() over (order by [ID] desc) as [rn] from [message] where [user_name]=?) as [m] where [rn]>=? and [rn]<=? order by [rn]',
  "IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_plan_stay' AND object_id = OBJECT_ID(N'[plan]')) CREATE INDEX [ix_plan_stay] ON [plan] ([stay_department_id], [ID])",
  `select [ID] from [operation_log] where [username] in (${Array(2096).fill('?').join(',')})`,
];
// Statements bound with a long type, and the same bound as SQL Server should get them.
const BAD_TYPES = [
  ['SQL_WLONGVARCHAR', 'update [plan] set [data]=? where [ID]=?', [-10, -5]],
  ['SQL_LONGVARCHAR', 'insert into [sap] ([p_id],[data]) values (?,?)', [12, -1]],
  ['SQL_LONGVARBINARY', 'update [ds_file] set [file]=? where [ID]=?', [-4, 4]],
];
const GOOD_TYPES = [['update [plan] set [data]=? where [ID]=?', [-9, -5]]];

function selfTest() {
  const names = namesIn([...BAD.map((b) => b[1]), ...GOOD]);
  let failed = 0;
  for (const [want, sql] of BAD) {
    const f = check(sql, 0, names);
    if (!f.some((x) => x.toLowerCase().includes(want.toLowerCase()))) {
      failed++;
      console.error(`self-test: not refused for "${want}": ${sql.slice(0, 120)}${f.length ? ` (said: ${f.join('; ')})` : ''}`);
    }
  }
  for (const [want, sql, types] of BAD_TYPES) {
    const f = check(sql, types.length, names, types);
    if (!f.some((x) => x.includes(want))) {
      failed++;
      console.error(`self-test: a value bound as ${want} not refused: ${sql}${f.length ? ` (said: ${f.join('; ')})` : ''}`);
    }
  }
  for (const [sql, types] of [...GOOD.map((g) => [g, []]), ...GOOD_TYPES]) {
    const f = check(sql, types.length, names, types);
    if (f.length) { failed++; console.error(`self-test: valid T-SQL refused: ${sql.slice(0, 120)}: ${f.join('; ')}`); }
  }
  if (failed) process.exit(1);
  console.log(`self-test: ${BAD.length + BAD_TYPES.length} bad statements refused, ` +
              `${GOOD.length + GOOD_TYPES.length} valid ones accepted`);
}

// ---- Main

function main(argv) {
  if (argv.includes('--self-test')) return selfTest();
  const arg = (k) => { const i = argv.indexOf(k); return i >= 0 ? argv[i + 1] : undefined; };
  const statementsFile = arg('--statements');
  const schemaFile = arg('--schema');
  if (!statementsFile) { console.error('usage: check.js --self-test | --statements FILE [--schema FILE]'); process.exit(2); }

  // Texts sent in the SQL Server dialect, and those of the embedded run that hold no dialect part.
  const seen = new Map();  // text -> most parameters bound
  const embedded = new Map();
  // Text sent in the SQL Server dialect -> every SQL type a value of it was bound as. The embedded
  // run binds for SQLite, whose driver reads any type alike: its types are not SQL Server's.
  const boundTypes = new Map();
  for (const line of fs.readFileSync(statementsFile, 'utf8').split('\n')) {
    if (!line.trim()) continue;
    const { dialect, sql, params, types } = JSON.parse(line);
    const into = dialect === 'sqlserver' ? seen : embedded;
    into.set(sql, Math.max(into.get(sql) || 0, params));
    if (dialect === 'sqlserver') boundTypes.set(sql, [...(boundTypes.get(sql) || []), ...(types || [])]);
  }
  const sent = seen.size;
  for (const [sql, params] of embedded) {
    let toks;
    try { toks = tokenize(sql); } catch (e) { seen.set(sql, params); continue; }
    const words = toks.map(lower);
    // SQLite knows no N prefix: its text of a Chinese literal is the SQL Server text without it.
    const withN = toks.map((t) => (t.t === 'str' && /[^\x00-\x7f]/.test(t.v) ? 'N' + t.v : t.v)).join('');
    // Definitions on the embedded run are its schema, which the server applies again when its
    // database file is replaced: SQLite's own, never sent to SQL Server.
    const first = words.find((w) => w !== undefined);
    const definition = ['create', 'drop', 'alter'].includes(first);
    if (!seen.has(sql) && !seen.has(withN) && !words.includes('limit') && !words.includes('pragma') && !definition)
      seen.set(sql, params);
  }
  const schema = schemaFile ? scriptStatements(fs.readFileSync(schemaFile, 'utf8')) : [];
  const names = namesIn([...seen.keys(), ...schema]);

  let faults = 0;
  const report = (what, sql, f) => {
    faults++;
    console.error(`${what}: ${f.join('; ')}\n    ${sql.replace(/\s+/g, ' ').slice(0, 300)}`);
  };
  for (const [sql, params] of seen) {
    const f = check(sql, params, names, boundTypes.get(sql));
    if (f.length) report('statement', sql, f);
  }
  for (const sql of schema) {
    const f = check(sql, 0, names);
    if (f.length) report(path.basename(schemaFile), sql, f);
  }
  // Lists of placeholders of different lengths count once in the second figure.
  const shapes = new Set([...seen.keys()].map((s) => s.replace(/\?(\s*,\s*\?)+/g, '?')));
  console.log(`${seen.size} distinct statement texts (${sent} sent in the SQL Server dialect, ` +
              `${seen.size - sent} more reached only on the embedded run; ${shapes.size} apart from the ` +
              `length of placeholder lists) and ${schema.length} statements of the schema checked, ` +
              `${faults} faulty`);
  if (faults) process.exit(1);
}

main(process.argv.slice(2));
