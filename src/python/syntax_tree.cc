#include "python/syntax_tree.h"

namespace python {
namespace {

class ChildSink {
 public:
  explicit ChildSink(std::vector<const Node*>& out) : out_(out) {}

  void add(const Node* node) {
    if (node != nullptr) out_.push_back(node);
  }

  template <typename T>
  void add(const NodeList<T>& list) {
    for (const T* node : list) add(node);
  }

 private:
  std::vector<const Node*>& out_;
};

template <typename T>
const T& as(const Node& node) {
  return static_cast<const T&>(node);
}

// Positional and keyword arguments may interleave (`f(a=1, *b)`).
void add_arguments(ChildSink& sink, const Arguments& arguments) {
  std::uint32_t a = 0;
  std::uint32_t k = 0;
  while (a < arguments.args.size() || k < arguments.keywords.size()) {
    if (k == arguments.keywords.size() ||
        (a < arguments.args.size() && arguments.args[a]->start <= arguments.keywords[k]->start)) {
      sink.add(arguments.args[a++]);
    } else {
      sink.add(arguments.keywords[k++]);
    }
  }
}

}  // namespace

void append_children(const Node& node, std::vector<const Node*>& out) {
  ChildSink sink(out);
  switch (node.kind) {
    case NodeKind::Module: sink.add(as<Module>(node).body); break;
    case NodeKind::FunctionDef: {
      const auto& n = as<FunctionDef>(node);
      sink.add(n.decorators);
      sink.add(n.name);
      sink.add(n.type_params);
      sink.add(n.parameters);
      sink.add(n.returns);
      sink.add(n.body);
      break;
    }
    case NodeKind::ClassDef: {
      const auto& n = as<ClassDef>(node);
      sink.add(n.decorators);
      sink.add(n.name);
      sink.add(n.type_params);
      sink.add(n.arguments);
      sink.add(n.body);
      break;
    }
    case NodeKind::Return: sink.add(as<Return>(node).value); break;
    case NodeKind::Delete: sink.add(as<Delete>(node).targets); break;
    case NodeKind::Assign:
      sink.add(as<Assign>(node).targets);
      sink.add(as<Assign>(node).value);
      break;
    case NodeKind::AugAssign:
      sink.add(as<AugAssign>(node).target);
      sink.add(as<AugAssign>(node).value);
      break;
    case NodeKind::AnnAssign:
      sink.add(as<AnnAssign>(node).target);
      sink.add(as<AnnAssign>(node).annotation);
      sink.add(as<AnnAssign>(node).value);
      break;
    case NodeKind::TypeAlias:
      sink.add(as<TypeAlias>(node).name);
      sink.add(as<TypeAlias>(node).type_params);
      sink.add(as<TypeAlias>(node).value);
      break;
    case NodeKind::For: {
      const auto& n = as<For>(node);
      sink.add(n.target);
      sink.add(n.iter);
      sink.add(n.body);
      sink.add(n.orelse);
      break;
    }
    case NodeKind::While:
      sink.add(as<While>(node).test);
      sink.add(as<While>(node).body);
      sink.add(as<While>(node).orelse);
      break;
    case NodeKind::If:
      sink.add(as<If>(node).test);
      sink.add(as<If>(node).body);
      sink.add(as<If>(node).elif_else_clauses);
      break;
    case NodeKind::With:
      sink.add(as<With>(node).items);
      sink.add(as<With>(node).body);
      break;
    case NodeKind::Match:
      sink.add(as<Match>(node).subject);
      sink.add(as<Match>(node).cases);
      break;
    case NodeKind::Raise:
      sink.add(as<Raise>(node).exc);
      sink.add(as<Raise>(node).cause);
      break;
    case NodeKind::Try: {
      const auto& n = as<Try>(node);
      sink.add(n.body);
      sink.add(n.handlers);
      sink.add(n.orelse);
      sink.add(n.finalbody);
      break;
    }
    case NodeKind::Assert:
      sink.add(as<Assert>(node).test);
      sink.add(as<Assert>(node).msg);
      break;
    case NodeKind::Import: sink.add(as<Import>(node).names); break;
    case NodeKind::ImportFrom:
      sink.add(as<ImportFrom>(node).module);
      sink.add(as<ImportFrom>(node).names);
      break;
    case NodeKind::Global: sink.add(as<Global>(node).names); break;
    case NodeKind::Nonlocal: sink.add(as<Nonlocal>(node).names); break;
    case NodeKind::Expr: sink.add(as<Expr>(node).value); break;
    case NodeKind::Pass:
    case NodeKind::Break:
    case NodeKind::Continue: break;
    case NodeKind::BoolOp: sink.add(as<BoolOp>(node).values); break;
    case NodeKind::NamedExpr:
      sink.add(as<NamedExpr>(node).target);
      sink.add(as<NamedExpr>(node).value);
      break;
    case NodeKind::BinOp:
      sink.add(as<BinOp>(node).left);
      sink.add(as<BinOp>(node).right);
      break;
    case NodeKind::UnaryOp: sink.add(as<UnaryOp>(node).operand); break;
    case NodeKind::Lambda:
      sink.add(as<Lambda>(node).parameters);
      sink.add(as<Lambda>(node).body);
      break;
    case NodeKind::IfExp:
      sink.add(as<IfExp>(node).body);
      sink.add(as<IfExp>(node).test);
      sink.add(as<IfExp>(node).orelse);
      break;
    case NodeKind::Dict: {
      const auto& n = as<Dict>(node);
      for (std::uint32_t i = 0; i < n.values.size(); ++i) {
        sink.add(n.keys[i]);
        sink.add(n.values[i]);
      }
      break;
    }
    case NodeKind::Set: sink.add(as<Set>(node).elts); break;
    case NodeKind::ListComp:
      sink.add(as<ListComp>(node).elt);
      sink.add(as<ListComp>(node).generators);
      break;
    case NodeKind::SetComp:
      sink.add(as<SetComp>(node).elt);
      sink.add(as<SetComp>(node).generators);
      break;
    case NodeKind::DictComp:
      sink.add(as<DictComp>(node).key);
      sink.add(as<DictComp>(node).value);
      sink.add(as<DictComp>(node).generators);
      break;
    case NodeKind::GeneratorExp:
      sink.add(as<GeneratorExp>(node).elt);
      sink.add(as<GeneratorExp>(node).generators);
      break;
    case NodeKind::Await: sink.add(as<Await>(node).value); break;
    case NodeKind::Yield: sink.add(as<Yield>(node).value); break;
    case NodeKind::YieldFrom: sink.add(as<YieldFrom>(node).value); break;
    case NodeKind::Compare:
      sink.add(as<Compare>(node).left);
      sink.add(as<Compare>(node).comparators);
      break;
    case NodeKind::Call:
      sink.add(as<Call>(node).func);
      sink.add(as<Call>(node).arguments);
      break;
    case NodeKind::FormattedValue:
      sink.add(as<FormattedValue>(node).value);
      sink.add(as<FormattedValue>(node).format_spec);
      break;
    case NodeKind::Interpolation:
      sink.add(as<Interpolation>(node).value);
      sink.add(as<Interpolation>(node).format_spec);
      break;
    case NodeKind::JoinedStr: sink.add(as<JoinedStr>(node).parts); break;
    case NodeKind::TemplateStr: sink.add(as<TemplateStr>(node).parts); break;
    case NodeKind::Constant: sink.add(as<Constant>(node).parts); break;
    case NodeKind::Attribute:
      sink.add(as<Attribute>(node).value);
      sink.add(as<Attribute>(node).attr);
      break;
    case NodeKind::Subscript:
      sink.add(as<Subscript>(node).value);
      sink.add(as<Subscript>(node).slice);
      break;
    case NodeKind::Starred: sink.add(as<Starred>(node).value); break;
    case NodeKind::Name: break;
    case NodeKind::List: sink.add(as<List>(node).elts); break;
    case NodeKind::Tuple: sink.add(as<Tuple>(node).elts); break;
    case NodeKind::Slice:
      sink.add(as<Slice>(node).lower);
      sink.add(as<Slice>(node).upper);
      sink.add(as<Slice>(node).step);
      break;
    case NodeKind::MatchValue: sink.add(as<MatchValue>(node).value); break;
    case NodeKind::MatchSingleton: break;
    case NodeKind::MatchSequence: sink.add(as<MatchSequence>(node).patterns); break;
    case NodeKind::MatchMapping: {
      const auto& n = as<MatchMapping>(node);
      for (std::uint32_t i = 0; i < n.keys.size(); ++i) {
        sink.add(n.keys[i]);
        if (i < n.patterns.size()) sink.add(n.patterns[i]);
      }
      sink.add(n.rest);
      break;
    }
    case NodeKind::MatchClass:
      sink.add(as<MatchClass>(node).cls);
      sink.add(as<MatchClass>(node).arguments);
      break;
    case NodeKind::MatchStar: sink.add(as<MatchStar>(node).name); break;
    case NodeKind::MatchAs:
      sink.add(as<MatchAs>(node).pattern);
      sink.add(as<MatchAs>(node).name);
      break;
    case NodeKind::MatchOr: sink.add(as<MatchOr>(node).patterns); break;
    case NodeKind::ExceptHandler:
      sink.add(as<ExceptHandler>(node).type);
      sink.add(as<ExceptHandler>(node).name);
      sink.add(as<ExceptHandler>(node).body);
      break;
    case NodeKind::Decorator: sink.add(as<Decorator>(node).expression); break;
    case NodeKind::Alias:
      sink.add(as<Alias>(node).name);
      sink.add(as<Alias>(node).asname);
      break;
    case NodeKind::Keyword:
      sink.add(as<Keyword>(node).arg);
      sink.add(as<Keyword>(node).value);
      break;
    case NodeKind::Arguments: add_arguments(sink, as<Arguments>(node)); break;
    case NodeKind::Parameters: {
      const auto& n = as<Parameters>(node);
      sink.add(n.posonlyargs);
      sink.add(n.args);
      sink.add(n.vararg);
      sink.add(n.kwonlyargs);
      sink.add(n.kwarg);
      break;
    }
    case NodeKind::Parameter:
      sink.add(as<Parameter>(node).name);
      sink.add(as<Parameter>(node).annotation);
      break;
    case NodeKind::ParameterWithDefault:
      sink.add(as<ParameterWithDefault>(node).parameter);
      sink.add(as<ParameterWithDefault>(node).default_value);
      break;
    case NodeKind::Comprehension: {
      const auto& n = as<Comprehension>(node);
      sink.add(n.target);
      sink.add(n.iter);
      sink.add(n.ifs);
      break;
    }
    case NodeKind::WithItem:
      sink.add(as<WithItem>(node).context_expr);
      sink.add(as<WithItem>(node).optional_vars);
      break;
    case NodeKind::MatchCase:
      sink.add(as<MatchCase>(node).pattern);
      sink.add(as<MatchCase>(node).guard);
      sink.add(as<MatchCase>(node).body);
      break;
    case NodeKind::ElifElseClause:
      sink.add(as<ElifElseClause>(node).test);
      sink.add(as<ElifElseClause>(node).body);
      break;
    case NodeKind::TypeParams: sink.add(as<TypeParams>(node).params); break;
    case NodeKind::TypeVar:
      sink.add(as<TypeVar>(node).name);
      sink.add(as<TypeVar>(node).bound);
      sink.add(as<TypeVar>(node).default_value);
      break;
    case NodeKind::ParamSpec:
      sink.add(as<ParamSpec>(node).name);
      sink.add(as<ParamSpec>(node).default_value);
      break;
    case NodeKind::TypeVarTuple:
      sink.add(as<TypeVarTuple>(node).name);
      sink.add(as<TypeVarTuple>(node).default_value);
      break;
    case NodeKind::PatternArguments:
      sink.add(as<PatternArguments>(node).patterns);
      sink.add(as<PatternArguments>(node).keywords);
      break;
    case NodeKind::PatternKeyword:
      sink.add(as<PatternKeyword>(node).attr);
      sink.add(as<PatternKeyword>(node).pattern);
      break;
    case NodeKind::Identifier:
    case NodeKind::StringLiteral: break;
    case NodeKind::FormatSpec: sink.add(as<FormatSpec>(node).parts); break;
  }
}

std::vector<const Node*> children(const Node& node) {
  std::vector<const Node*> out;
  append_children(node, out);
  return out;
}

std::string Constant::string_value() const {
  std::string value;
  for (const StringLiteral* part : parts) value.append(part->value);
  return value;
}

std::string_view node_kind_name(NodeKind kind) {
  switch (kind) {
#define PYTHON_KIND_NAME(Kind) \
  case NodeKind::Kind: return #Kind;
    PYTHON_KIND_NAME(Module)
    PYTHON_KIND_NAME(FunctionDef)
    PYTHON_KIND_NAME(ClassDef)
    PYTHON_KIND_NAME(Return)
    PYTHON_KIND_NAME(Delete)
    PYTHON_KIND_NAME(Assign)
    PYTHON_KIND_NAME(AugAssign)
    PYTHON_KIND_NAME(AnnAssign)
    PYTHON_KIND_NAME(TypeAlias)
    PYTHON_KIND_NAME(For)
    PYTHON_KIND_NAME(While)
    PYTHON_KIND_NAME(If)
    PYTHON_KIND_NAME(With)
    PYTHON_KIND_NAME(Match)
    PYTHON_KIND_NAME(Raise)
    PYTHON_KIND_NAME(Try)
    PYTHON_KIND_NAME(Assert)
    PYTHON_KIND_NAME(Import)
    PYTHON_KIND_NAME(ImportFrom)
    PYTHON_KIND_NAME(Global)
    PYTHON_KIND_NAME(Nonlocal)
    PYTHON_KIND_NAME(Expr)
    PYTHON_KIND_NAME(Pass)
    PYTHON_KIND_NAME(Break)
    PYTHON_KIND_NAME(Continue)
    PYTHON_KIND_NAME(BoolOp)
    PYTHON_KIND_NAME(NamedExpr)
    PYTHON_KIND_NAME(BinOp)
    PYTHON_KIND_NAME(UnaryOp)
    PYTHON_KIND_NAME(Lambda)
    PYTHON_KIND_NAME(IfExp)
    PYTHON_KIND_NAME(Dict)
    PYTHON_KIND_NAME(Set)
    PYTHON_KIND_NAME(ListComp)
    PYTHON_KIND_NAME(SetComp)
    PYTHON_KIND_NAME(DictComp)
    PYTHON_KIND_NAME(GeneratorExp)
    PYTHON_KIND_NAME(Await)
    PYTHON_KIND_NAME(Yield)
    PYTHON_KIND_NAME(YieldFrom)
    PYTHON_KIND_NAME(Compare)
    PYTHON_KIND_NAME(Call)
    PYTHON_KIND_NAME(FormattedValue)
    PYTHON_KIND_NAME(Interpolation)
    PYTHON_KIND_NAME(JoinedStr)
    PYTHON_KIND_NAME(TemplateStr)
    PYTHON_KIND_NAME(Constant)
    PYTHON_KIND_NAME(Attribute)
    PYTHON_KIND_NAME(Subscript)
    PYTHON_KIND_NAME(Starred)
    PYTHON_KIND_NAME(Name)
    PYTHON_KIND_NAME(List)
    PYTHON_KIND_NAME(Tuple)
    PYTHON_KIND_NAME(Slice)
    PYTHON_KIND_NAME(MatchValue)
    PYTHON_KIND_NAME(MatchSingleton)
    PYTHON_KIND_NAME(MatchSequence)
    PYTHON_KIND_NAME(MatchMapping)
    PYTHON_KIND_NAME(MatchClass)
    PYTHON_KIND_NAME(MatchStar)
    PYTHON_KIND_NAME(MatchAs)
    PYTHON_KIND_NAME(MatchOr)
    PYTHON_KIND_NAME(ExceptHandler)
    PYTHON_KIND_NAME(Decorator)
    PYTHON_KIND_NAME(Alias)
    PYTHON_KIND_NAME(Keyword)
    PYTHON_KIND_NAME(Arguments)
    PYTHON_KIND_NAME(Parameters)
    PYTHON_KIND_NAME(Parameter)
    PYTHON_KIND_NAME(ParameterWithDefault)
    PYTHON_KIND_NAME(Comprehension)
    PYTHON_KIND_NAME(WithItem)
    PYTHON_KIND_NAME(MatchCase)
    PYTHON_KIND_NAME(ElifElseClause)
    PYTHON_KIND_NAME(TypeParams)
    PYTHON_KIND_NAME(TypeVar)
    PYTHON_KIND_NAME(ParamSpec)
    PYTHON_KIND_NAME(TypeVarTuple)
    PYTHON_KIND_NAME(PatternArguments)
    PYTHON_KIND_NAME(PatternKeyword)
    PYTHON_KIND_NAME(Identifier)
    PYTHON_KIND_NAME(StringLiteral)
    PYTHON_KIND_NAME(FormatSpec)
#undef PYTHON_KIND_NAME
  }
  return "?";
}

}  // namespace python
