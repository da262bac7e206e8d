"""Maps CPython's `ast` and the dump of our parser to one comparable form.

Both trees become a list of (depth, label, start) in pre-order with children
sorted by start offset. The differences between the two trees are settled
here, once:
- CPython has no node for identifiers, argument and parameter lists,
  comprehensions, with-items, match cases, decorators, type parameter lists,
  pattern arguments and keywords, elif/else clauses, string literal parts and
  format specifications; their children move up to the parent.
- CPython nests `elif` as an `If` inside the `orelse` of the previous one.
- CPython merges the literal parts of an f-string into `Constant`s and wraps
  fields in `FormattedValue`s whose positions are those of the whole string;
  only the expressions inside the fields are compared.
- async and `except*` forms are kinds of their own in `ast`.
"""
import ast

OURS_HOISTED = {
    "Module", "Arguments", "Parameters", "ParameterWithDefault", "Comprehension", "WithItem",
    "MatchCase", "Decorator", "TypeParams", "PatternArguments", "PatternKeyword", "FormattedValue",
    "FormatSpec", "Interpolation",
}
OURS_DROPPED = {"Identifier", "StringLiteral"}
OURS_RENAMED = {
    "Parameter": "arg", "Keyword": "keyword", "Alias": "alias",
    "FunctionDef:async": "AsyncFunctionDef", "For:async": "AsyncFor", "With:async": "AsyncWith",
    "Try:star": "TryStar", "Comprehension:async": "Comprehension",
}
CONTEXT_KINDS = (ast.Name, ast.Attribute, ast.Subscript, ast.Starred, ast.List, ast.Tuple)


def line_starts(data):
    starts = [0]
    i = 0
    n = len(data)
    while i < n:
        c = data[i]
        if c == 10:
            starts.append(i + 1)
        elif c == 13:
            if i + 1 < n and data[i + 1] == 10:
                i += 1
            starts.append(i + 1)
        i += 1
    return starts


def flatten(root, children_of):
    """Pre-order (depth, label, start) of a tree given as (label, start, children)."""
    out = []
    stack = [(root, 0)]
    while stack:
        (label, start, kids), depth = stack.pop()
        out.append((depth, label, start))
        for kid in reversed(children_of(kids)):
            stack.append((kid, depth + 1))
    return out


def cpython_tree(data):
    """The `ast` of the source as (label, start, children), normalised."""
    module = ast.parse(data)
    starts = line_starts(data)
    bom = 3 if data.startswith(b"\xef\xbb\xbf") else 0

    def offset(node):
        base = starts[node.lineno - 1]
        return base + node.col_offset + (bom if node.lineno == 1 else 0)

    root = ("Module", 0, [])
    # Work items: (ast node, parent's children list, parent ast node).
    work = [(child, root[2], module) for child in ast.iter_child_nodes(module)]
    lists = [root[2]]
    while work:
        node, target, parent = work.pop()
        in_fstring = isinstance(parent, ast.JoinedStr)
        is_spec = isinstance(parent, ast.FormattedValue) and node is parent.format_spec
        if in_fstring and isinstance(node, ast.Constant):
            continue
        if not hasattr(node, "lineno") or (in_fstring and isinstance(node, ast.FormattedValue)) or is_spec:
            kids_target = target
        else:
            label = type(node).__name__
            if isinstance(node, CONTEXT_KINDS):
                label += ":" + type(node.ctx).__name__
            entry = (label, offset(node), [])
            target.append(entry)
            lists.append(entry[2])
            kids_target = entry[2]
        for child in ast.iter_child_nodes(node):
            work.append((child, kids_target, node))
    for kids in lists:
        kids.sort(key=lambda entry: entry[1])
    return root


def our_tree(lines):
    """Our dump lines as (label, start, children), normalised."""
    root = None
    stack = []  # (depth, entry)
    for line in lines:
        depth_text, label, start, _end = line.split(" ")
        depth = int(depth_text)
        entry = [label, int(start), []]
        while stack and stack[-1][0] >= depth:
            stack.pop()
        if stack:
            stack[-1][1][2].append(entry)
        else:
            root = entry
        stack.append((depth, entry))

    # Restructure elif clauses into nested Ifs, then hoist and drop nodes.
    def normalise_children(kids):
        result = []
        for kid in kids:
            label = OURS_RENAMED.get(kid[0], kid[0])
            if label in OURS_DROPPED:
                continue
            if label in OURS_HOISTED:
                result.extend(normalise_children(kid[2]))
                continue
            if label == "If":
                kid[2] = nest_clauses(kid[2])
            result.append((label, kid[1], kid[2]))
        return result

    def nest_clauses(kids):
        plain = [kid for kid in kids if kid[0] != "ElifElseClause"]
        clauses = [kid for kid in kids if kid[0] == "ElifElseClause"]
        tail = []
        for clause in reversed(clauses):
            body = clause[2]
            is_elif = len(body) > 0 and not is_statement(body[0][0]) and clause_has_test(clause)
            if is_elif:
                tail = [["If", clause[1], body + tail]]
            else:
                tail = body
        return plain + tail

    return root, normalise_children


STATEMENT_KINDS = {
    "FunctionDef", "ClassDef", "Return", "Delete", "Assign", "AugAssign", "AnnAssign", "TypeAlias", "For",
    "While", "If", "With", "Match", "Raise", "Try", "Assert", "Import", "ImportFrom", "Global", "Nonlocal",
    "Expr", "Pass", "Break", "Continue",
}


def is_statement(label):
    return label.split(":")[0] in STATEMENT_KINDS


def clause_has_test(clause):
    return bool(clause[2]) and not is_statement(clause[2][0][0])


def ours_flat(lines):
    root, normalise_children = our_tree(lines)
    out = []
    stack = [(("Module", 0, normalise_children(root[2])), 0)]
    while stack:
        (label, start, kids), depth = stack.pop()
        out.append((depth, label, start))
        for kid in reversed(normalise_children(kids) if label != "Module" else kids):
            stack.append((kid, depth + 1))
    return out


def cpython_flat(data):
    return flatten(cpython_tree(data), lambda kids: kids)
