// Deployment items and collections: identity, equality, defaults, the copy
// rule, domain scripts, modification lists and the dependency orderings.
#include "corvane/deploy/DeployItems.h"

#include <gtest/gtest.h>

#include <random>

namespace deploy {
namespace {

// An owner without a database: pure logic.
struct NoDbOwner : TDeployOwner {
  TDeployCollectionDominios doms{this};
  TDMODatabase* GetDMODatabase() override { return nullptr; }
  TDMOServer* GetDMOServer() override { return nullptr; }
  bool GenerateCreateScripts() const override { return false; }
  TDeployCollectionDominios* Dominios() override { return &doms; }
  void BuildError(const std::string&) override {}
};

TDeployColumna* Column(TDeployCollectionColumnas& c, const std::string& name, const std::string& type,
                       const std::string& def = "") {
  auto* col = static_cast<TDeployColumna*>(c.Add());
  col->Nombre = name;
  col->TipoBase = type;
  col->ValorDefecto = def;
  return col;
}

TEST(DeployItems, DefaultsCompareNormalised) {
  const struct {
    std::string expected, live;
    bool equal;
  } rows[] = {
      {"0", "((0))", true},     {"", "(' ')", true},     {"('*')", "('*')", true}, {"0", "(1)", false},
      {"(getdate())", "(GETDATE())", true}, {"  ", " (' ') ", true}, {"", "('')", false},
  };
  NoDbOwner owner;
  TDeployCollectionTablas tablas(&owner);
  auto* t = static_cast<TDeployTabla*>(tablas.Add());
  for (const auto& r : rows) {
    TDeployCollectionColumnas a(t), b(t);
    TDeployColumna* e = Column(a, "c", "int", r.expected);
    TDeployColumna* l = Column(b, "c", "int", r.live);
    EXPECT_EQ(e->IsEqual(l), r.equal) << "[" << r.expected << "] against [" << r.live << "]";
  }
  EXPECT_EQ(NormalizeDefault(" ((0)) "), "0");
  EXPECT_EQ(NormalizeDefault("(a)+(b)"), "a)+(b");
  EXPECT_EQ(NormalizeDefault("("), "(");
}

TEST(DeployItems, CopyRuleCarriesOnlyWidenedOrEqualTypes) {
  const struct {
    const char *expected, *live;
    bool carried;
  } rows[] = {
      {"bigint", "int", true},        {"int", "bigint", false},         {"datetime", "smalldatetime", true},
      {"bigint", "tinyint", true},    {"smallint", "tinyint", true},    {"money", "smallmoney", true},
      {"varchar", "VARCHAR", true},   {"BIGINT", "int", false},         {"char", "varchar", false},
      {"int", "smallint", true},      {"smalldatetime", "datetime", false},
  };
  NoDbOwner owner;
  TDeployCollectionTablas tablas(&owner);
  for (const auto& r : rows) {
    auto* e = static_cast<TDeployTabla*>(tablas.Add());
    auto* l = static_cast<TDeployTabla*>(tablas.Add());
    Column(e->Columnas(), "id", "int");
    Column(e->Columnas(), "v", r.expected);
    Column(l->Columnas(), "ID ", "int");
    Column(l->Columnas(), "v", r.live);
    EXPECT_EQ(e->CopyColumnList(l), r.carried ? "id,v" : "id") << r.expected << " from " << r.live;
  }
  // lengths are not looked at; names that are no plain identifiers are bracketed
  auto* e = static_cast<TDeployTabla*>(tablas.Add());
  auto* l = static_cast<TDeployTabla*>(tablas.Add());
  Column(e->Columnas(), "precio viejo", "varchar")->Longitud = 5;
  Column(e->Columnas(), "a]b", "int");
  Column(l->Columnas(), "precio viejo", "varchar")->Longitud = 50;
  Column(l->Columnas(), "a]b", "int");
  EXPECT_EQ(e->CopyColumnList(l), "[precio viejo],[a]]b]");
}

TEST(DeployItems, DomainScriptsForVersion611) {
  NoDbOwner owner;
  TDeployCollectionDominios d(&owner);
  auto* num = static_cast<TDeployDominio*>(d.Add());
  num->Nombre = "timporte";
  num->Propietario = "dbo";
  num->TipoBase = "decimal";
  num->Precision = 18;
  num->Escala = 4;
  num->PermiteNulos = false;
  auto* txt = static_cast<TDeployDominio*>(d.Add());
  txt->Nombre = "tcodigo";
  txt->Propietario = "dbo";
  txt->TipoBase = "varchar";
  txt->Longitud = 10;
  txt->PermiteNulos = true;
  auto* plain = static_cast<TDeployDominio*>(d.Add());
  plain->Nombre = "tfecha";
  plain->Propietario = "dbo";
  plain->TipoBase = "datetime";
  plain->ScriptCreacion.Add("sp_addtype tfecha, datetime");
  EXPECT_EQ(num->DomainCreateScript(611).Text(), "CREATE TYPE dbo.timporte from decimal (18,4) NOT NULL \r\n");
  EXPECT_EQ(txt->DomainCreateScript(611).Text(), "CREATE TYPE dbo.tcodigo from varchar(10)  NULL\r\n");
  EXPECT_EQ(plain->DomainCreateScript(600).Text(), "sp_addtype tfecha, datetime\r\n");
  EXPECT_EQ(plain->DomainCreateScript(611).Text(), "CREATE TYPE dbo.tfecha from datetime NOT NULL\r\n");
  EXPECT_EQ(num->DomainDropText(611), "DROP TYPE dbo.timporte ");
  EXPECT_EQ(num->DomainDropText(600), "");
  // "numeric" is matched exactly
  num->TipoBase = "NUMERIC";
  num->Longitud = 9;
  EXPECT_EQ(num->DomainCreateScript(611).Text(), "CREATE TYPE dbo.timporte from NUMERIC(9) NOT NULL\r\n");
}

TEST(DeployItems, ViewScriptsAreEqualUpToTheirFirstGo) {
  NoDbOwner owner;
  TDeployCollectionViews v(&owner);
  auto* a = static_cast<TDeployView*>(v.Add());
  auto* b = static_cast<TDeployView*>(v.Add());
  a->Nombre = b->Nombre = "vw";
  a->Propietario = b->Propietario = "dbo";
  a->ScriptSQL.SetText("CREATE VIEW vw AS SELECT 1\r\nGO\r\nGRANT SELECT ON vw TO public");
  b->ScriptSQL.SetText("  create view vw as select 1\r\ngo\r\nGRANT SELECT ON vw TO otros\r\n");
  EXPECT_TRUE(a->IsEqual(b));
  b->ScriptSQL.SetText("create view vw as select 2");
  EXPECT_FALSE(a->IsEqual(b));
  EXPECT_EQ(NormalizeScript(" select 'to go home' \r\nGO\r\nx"), "select 'to go home'");
}

TEST(DeployItems, IdentityTrimsButFindByNameDoesNot) {
  NoDbOwner owner;
  TDeployCollectionTablas t(&owner);
  auto* a = static_cast<TDeployTabla*>(t.Add());
  a->Nombre = " Tabla1";
  a->Propietario = "dbo ";
  TDeployCollectionTablas u(&owner);
  auto* b = static_cast<TDeployTabla*>(u.Add());
  b->Nombre = "tabla1";
  b->Propietario = "DBO";
  EXPECT_TRUE(a->SameIdentity(b));
  EXPECT_EQ(t.FindMatching(b), a);
  EXPECT_EQ(t.FindByName("tabla1"), nullptr);
  EXPECT_EQ(t.FindByName(" TABLA1"), a);
  EXPECT_FALSE(a->SameIdentity(nullptr));
  b->Propietario = "otro";
  EXPECT_FALSE(a->SameIdentity(b));
  // domains are found by name ignoring case too, but the catalog's types exactly
  TDeployCollectionUsuarios users(&owner);
  EXPECT_FALSE(a->SameIdentity(users.Add()));
}

TEST(DeployItems, ModificationListKeepsTheFirstKind) {
  TListaObjetosAModificar l;
  NoDbOwner owner;
  TDeployCollectionTablas t(&owner);
  TDeployItem* item = t.Add();
  EXPECT_EQ(l.AddEntry("t", "A"), 0);
  EXPECT_EQ(l.AddEntry("T", "M", item), 0);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.EntryKind("t"), "A");
  EXPECT_EQ(l.EntryItem(0), nullptr);
  EXPECT_EQ(l.AddEntry("u", "B", item), 1);
  TListaObjetosAModificar m;
  m.AddEntry("U", "M");
  m.AddEntries(l);
  EXPECT_EQ(m.Text(), "U=M\r\nt=A\r\n");
  EXPECT_EQ(m.EntryName(1), "t");
}

// A list tells whether its names are distinct exactly when adding its names
// again, in order, to an empty list would give each a new index.
TEST(DeployItems, ModificationListTellsWhetherItsNamesAreDistinct) {
  const struct {
    const char* what;
    std::vector<std::string> entries;
    bool distinct;
  } cases[] = {
      {"none", {}, true},
      {"distinct names", {"a=A", "b=M", "c=B"}, true},
      {"names differing in case", {"tabla=A", "TABLA=M"}, false},
      {"accented letters differing in case", {"\xF1" "and\xFA=A", "\xD1" "AND\xDA=M"}, false},
      {"names sharing the text before a \"=\"", {"a=b=A", "a=c=M"}, false},
      {"an entry without a kind", {"a", "b=M"}, false},
  };
  for (const auto& c : cases) {
    TListaObjetosAModificar l;
    for (const auto& e : c.entries) l.Add(e);
    EXPECT_EQ(l.NamesDistinct(), c.distinct) << c.what;
    if (!l.NamesDistinct()) continue;
    TListaObjetosAModificar again;
    for (int i = 0; i < l.Count(); ++i) EXPECT_EQ(again.AddEntry(l.EntryName(i), l.ValueFromIndex(i)), i) << c.what;
  }
  TListaObjetosAModificar l;
  l.AddEntry("x", "A");
  l.Add("X=M");
  EXPECT_FALSE(l.NamesDistinct());
  l.Delete(1);
  EXPECT_TRUE(l.NamesDistinct());
}

// The create list holds its lines as one text: every change answers as a
// string list given the same changes does, lines with line breaks included.
TEST(DeployItems, ScriptLinesAnswerAsAStringListDoes) {
  std::mt19937 rng(11);
  const std::string samples[] = {"", "GO", "CREATE TABLE [dbo].[t] (", "a\r\nb", "\tx int NULL ,",
                                 std::string(300, 'z'), "IF (SELECT COUNT(*) FROM [dbo].[t] ) > 0 \r\n\tTHROW"};
  TScriptLines lines;
  rtl::TStringList model;
  rtl::TStringList more;
  for (const auto& s : samples) more.Add(s);
  more.PutObject(2, &model);  // appended lines keep their objects
  for (int step = 0; step < 2000; ++step) {
    const std::string s = samples[rng() % std::size(samples)];
    const int n = model.Count();
    switch (rng() % 8) {
      case 0:
      case 1:
        EXPECT_EQ(lines.Add(s), model.Add(s));
        break;
      case 2: {
        const int at = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
        lines.Insert(at, s);
        model.Insert(at, s);
        break;
      }
      case 3:
        if (n > 0) {
          const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
          lines.Delete(at);
          model.Delete(at);
        }
        break;
      case 4:
        if (n > 0) {
          const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
          lines.Put(at, s);
          model.Put(at, s);
        }
        break;
      case 5:
        lines.AddLines(more);
        model.AddStrings(more);
        break;
      case 6:
        if (rng() % 20 == 0) {
          lines.Clear();
          model.Clear();
        }
        break;
      default:
        if (n > 0) {
          const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
          lines.PutObject(at, &more);
          model.PutObject(at, &more);
        }
    }
    ASSERT_EQ(lines.Count(), model.Count()) << step;
    ASSERT_EQ(lines.ScriptText(), model.Text()) << step;
    for (int i = 0; i < model.Count(); ++i) {
      ASSERT_EQ(lines[i], model[i]) << step;
      ASSERT_EQ(lines.GetObject(i), model.GetObject(i)) << step;
    }
  }
  EXPECT_THROW(lines.Get(lines.Count()), rtl::EStringListError);
  EXPECT_THROW(lines.Insert(lines.Count() + 1, "x"), rtl::EStringListError);
  EXPECT_THROW(lines.Delete(-1), rtl::EStringListError);
  lines.Clear();
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_EQ(lines.ScriptText(), "");
}

// Text before the lines goes into the room kept for it when it fits, and
// into a joined copy when it does not; the lines read the same either way.
TEST(DeployItems, ScriptLinesTakeTextBeforeThemInTheirFrontRoom) {
  TScriptLines lines;
  lines.ReserveFront(8);
  lines.Add("uno");
  lines.Insert(0, "cero");
  EXPECT_EQ(lines.ScriptText(), "cero\r\nuno\r\n");
  EXPECT_EQ(lines[0], "cero");
  std::string spare;
  EXPECT_EQ(lines.TextAfter("pre\r\n", spare), "pre\r\ncero\r\nuno\r\n");
  EXPECT_TRUE(spare.empty());
  EXPECT_EQ(lines.TextAfter("longer than eight\r\n", spare), "longer than eight\r\ncero\r\nuno\r\n");
  EXPECT_FALSE(spare.empty());
  lines.Delete(0);
  EXPECT_EQ(lines.ScriptText(), "uno\r\n");
  EXPECT_EQ(lines.TextAfter("12345678", spare), "12345678uno\r\n");
}

// Lines appended with their shared joined text read as those appended one by
// one; a holder forgets the joined text at its list's first change.
TEST(DeployItems, SharedJoinedLinesAreForgottenWhenTheirListChanges) {
  const std::vector<std::string> source = {"CREATE TABLE t (", "a int", ")", "", "GO"};
  rtl::TStringList list;
  for (const auto& l : source) list.Add(l);
  TSharedJoinedLines holder(list);
  holder.Share(std::make_shared<const TJoinedLines>(JoinLines(source)));
  ASSERT_NE(holder.Get(), nullptr);
  TScriptLines joined, plain;
  joined.Add("x");
  plain.Add("x");
  joined.AddLines(list, holder.Get());
  plain.AddLines(list);
  EXPECT_EQ(joined.ScriptText(), plain.ScriptText());
  ASSERT_EQ(joined.Count(), plain.Count());
  for (int i = 0; i < plain.Count(); ++i) EXPECT_EQ(joined[i], plain[i]);
  list.Add("more");
  EXPECT_EQ(holder.Get(), nullptr);
  holder.Share(std::make_shared<const TJoinedLines>(JoinLines(source)));
  list.Put(0, "changed");
  EXPECT_EQ(holder.Get(), nullptr);
}

// The batches of joined texts appended whole are known in the text TextAfter
// gives, with room before the lines or without, and after a line is
// inserted: the batches of that text cut at once.
TEST(DeployItems, ScriptLinesKnowTheBatchesOfJoinedTexts) {
  const std::vector<std::string> table = {"CREATE TABLE [dbo].[t] (", "\t[a] [int] NULL", ") ON [PRIMARY]", "GO", ""};
  const std::vector<std::string> index = {"CREATE  INDEX [ix] ON [dbo].[t]([a]) ON [PRIMARY]", "GO", ""};
  rtl::TStringList tableLines, indexLines;
  for (const auto& l : table) tableLines.Add(l);
  for (const auto& l : index) indexLines.Add(l);
  const TJoinedLines joinedTable = JoinLines(table), joinedIndex = JoinLines(index);
  for (size_t room : {0u, 64u}) {
    TScriptLines lines;
    if (room) lines.ReserveFront(room);
    lines.Add("");
    lines.AddLines(tableLines, &joinedTable);
    lines.Add("");
    lines.AddLines(indexLines, &joinedIndex);
    lines.Add("GRANT SELECT ON [dbo].[t] TO [r]");
    std::string spare;
    for (int round = 0; round < 2; ++round) {
      const std::string_view text = lines.TextAfter("/* banner */\r\nselect 0\r\nGO\r\n", spare);
      std::vector<std::string> got;
      ForEachBatch(text, lines.KnownBatches(), [&](const std::string& b) { got.push_back(b); });
      EXPECT_EQ(got, SplitBatches(text)) << "room " << room << ", round " << round;
      EXPECT_EQ(got.size(), round == 0 ? 4u : 5u);
      lines.Insert(1, "select 1\r\nGO");
    }
  }
}

// A modification list finds its names however its entries were changed,
// names differing only in case (accented letters too) being the same.
TEST(DeployItems, ModificationListFindsItsNamesAfterEveryChange) {
  std::mt19937 rng(5);
  const char* names[] = {"tabla", "TABLA", "Tabla2", "\xD1" "and\xFA", "\xF1" "AND\xDA", "vw_x", "a=b", ""};
  TListaObjetosAModificar l;
  for (int step = 0; step < 3000; ++step) {
    const std::string name = names[rng() % std::size(names)];
    const int n = l.Count();
    switch (rng() % 7) {
      case 0:
      case 1:
      case 2: {
        const int present = l.IndexOfName(name);
        const int before = l.Count();
        EXPECT_EQ(l.AddEntry(name, "M"), present >= 0 ? present : before) << step << " " << name;
        EXPECT_EQ(l.Count(), before + (present >= 0 ? 0 : 1)) << step;
        break;
      }
      case 3:
        if (n > 0) l.Delete(static_cast<int>(rng() % static_cast<unsigned>(n)));
        break;
      case 4:
        if (n > 0) l.Put(static_cast<int>(rng() % static_cast<unsigned>(n)), name + "=B");
        break;
      case 5:
        if (rng() % 2) l.Insert(static_cast<int>(rng() % static_cast<unsigned>(n + 1)), name + "=A");
        else l.Add(name);  // no separator: no name at all
        break;
      default:
        if (rng() % 30 == 0) l.Clear();
    }
  }
  // a list read back from text
  l.SetText("x=A\r\nY=M\r\n");
  EXPECT_EQ(l.AddEntry("X", "B"), 0);
  EXPECT_EQ(l.AddEntry("y", "B"), 1);
  EXPECT_EQ(l.AddEntry("z", "B"), 2);
}

// The indexes answer as the collection's own searches, for names that
// differ in case or blanks and items of the same name under other owners.
TEST(DeployItems, NameIndexAnswersAsTheCollectionSearches) {
  NoDbOwner owner;
  for (int size : {3, 40}) {
    TDeployCollectionTablas c(&owner), probes(&owner);
    std::mt19937 rng(static_cast<unsigned>(size));
    const char* stems[] = {"t1", "T1", " t1", "t1 ", "t2", "\xE1rbol", "\xC1RBOL", "x"};
    const char* owners[] = {"dbo", "vorten_owner", "DBO"};
    auto fill = [&](TDeployCollectionTablas& to, int count) {
      for (int i = 0; i < count; ++i) {
        auto* t = static_cast<TDeployTabla*>(to.Add());
        t->Nombre = stems[rng() % std::size(stems)] + std::string(rng() % 3 ? "" : std::to_string(i % 4));
        t->Propietario = owners[rng() % std::size(owners)];
      }
    };
    fill(c, size);
    fill(probes, 60);
    const TDeployNameIndex index(c);
    for (int i = 0; i < probes.Count(); ++i) {
      const TDeployItem* p = probes.Items(i);
      EXPECT_EQ(index.FindByName(p->Nombre), c.FindByName(p->Nombre)) << size << " [" << p->Nombre << "]";
      EXPECT_EQ(index.FindMatching(p), c.FindMatching(p)) << size << " [" << p->Nombre << "]";
    }
    EXPECT_EQ(index.FindMatching(nullptr), nullptr);
    EXPECT_EQ(index.FindByName("nada"), nullptr);
  }
}

TEST(DeployItems, CompareReportsAddedChangedAndExtra) {
  NoDbOwner owner;
  TDeployCollectionUsuarios expected(&owner), live(&owner);
  auto add = [](TDeployCollectionUsuarios& c, const char* name, const char* login) {
    auto* u = static_cast<TDeployUsuario*>(c.Add());
    u->Nombre = name;
    u->Login = login;
  };
  add(expected, "vorten_owner", "vorten_owner");
  add(expected, "vorten_reader", "vorten_reader");
  add(expected, "nuevo", "nuevo");
  add(live, "VORTEN_OWNER", "vorten_owner ");
  add(live, "vorten_reader", "otro");
  add(live, "sobra", "sobra");
  TListaObjetosAModificar l;
  EXPECT_FALSE(expected.Compare(live, &l));
  EXPECT_EQ(l.Text(), "vorten_reader=M\r\nnuevo=A\r\nsobra=B\r\n");
  EXPECT_EQ(l.EntryItem(0), live.Items(1));
  EXPECT_FALSE(expected.Compare(live, nullptr));  // no list: still different
  expected.DropExtra = false;
  TListaObjetosAModificar m;
  expected.Compare(live, &m);
  EXPECT_EQ(m.Text(), "vorten_reader=M\r\nnuevo=A\r\n");
}

// Items whose dependency lists contradict each other (A before B, B before C,
// C before A): the sort terminates and gives the same order every time.
TEST(DeployItems, ContradictoryDependenciesSortTheSameWayEveryTime) {
  NoDbOwner owner;
  TDeployCollectionViews v(&owner);
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (const char* n : names) v.Add()->Nombre = n;
  // each depends on the next one, the last on the first
  for (int i = 0; i < 3; ++i) v.Items(i)->Dependencies.AddEntry(names[(i + 1) % 3], "M");
  auto sortOnce = [&] {
    TListaObjetosAModificar l;
    for (int i = 4; i >= 0; --i) l.AddEntry(names[i], "M", v.Items(i));
    l.CustomSort(CompareItemsByDependency);
    return l.Text();
  };
  const std::string first = sortOnce();
  for (int k = 0; k < 20; ++k) EXPECT_EQ(sortOnce(), first);
  // larger random dependency webs, cycles included, all terminate
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    TDeployCollectionViews w(&owner);
    const int n = 2 + static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) w.Add()->Nombre = "v" + std::to_string(i);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k)
        if (rng() % 2) w.Items(i)->Dependencies.AddEntry("v" + std::to_string(rng() % n), "M");
    TListaObjetosAModificar l, again;
    for (int i = 0; i < n; ++i) {
      l.AddEntry(w.Items(i)->Nombre, "M", rng() % 5 ? w.Items(i) : nullptr);
      again.AddObject(l[i], l.GetObject(i));
    }
    l.CustomSort(CompareItemsByDependency);
    again.CustomSort(CompareItemsByDependency);
    ASSERT_EQ(l.Count(), n);
    EXPECT_EQ(l.Text(), again.Text());
  }
}

TEST(DeployItems, SortByDependenciesPutsDependentItemsFirstInSortedOrder) {
  NoDbOwner owner;
  TDeployCollectionViews v(&owner);
  for (const char* n : {"libre", "hija", "madre"}) v.Add()->Nombre = n;
  // "madre" lists "hija", "hija" does not list "madre": "hija" sorts first;
  // items without dependencies keep their place after them
  v.Items(2)->Dependencies.AddEntry("hija", "M");
  v.Items(1)->Dependencies.AddEntry("nieta", "M");
  v.SortByDependencies(CompareItemsByDependency);
  EXPECT_EQ(v.Items(0)->Nombre, "hija");
  EXPECT_EQ(v.Items(1)->Nombre, "madre");
  EXPECT_EQ(v.Items(2)->Nombre, "libre");
  EXPECT_EQ(v.Items(0)->Dependencies.Count(), 0);
}

}  // namespace
}  // namespace deploy
