// The script builders: each kind's modification list turned into SQL. Drop
// texts go to the top of the drop list (the last object handled is dropped
// first), creation texts are appended to the create list.
#include "common/SysTools.h"
#include "corvane/deploy/DeployItems.h"
#include "platform/rtl/Format.h"

namespace deploy {

namespace {

void InsertDrop(rtl::TStringList& drop, const std::string& text) {
  drop.Insert(0, "");
  drop.Insert(0, text);
}

void AppendCreate(TScriptLines& create, const rtl::TStringList& script, const TJoinedLines* joined = nullptr) {
  create.Add("");
  create.AddLines(script, joined);
}

// Pairs every entry of the list as it stands when the loop starts.
template <class Fn>
void ForEachEntry(TDeployCollectionDatabaseItem& own, TDeployCollectionDatabaseItem& reader,
                  TListaObjetosAModificar& list, TDeployDatabaseCheck kind, Fn&& fn) {
  const int count = list.Count();
  for (int i = 0; i < count; ++i) {
    const std::string name = list.EntryName(i), k = list.ValueFromIndex(i);
    TDeployItem *expected, *live;
    own.Pair(reader, name, k, expected, live);
    own.DoItemProgress(ddsModify, count, i, kind, expected ? expected : live);
    fn(expected, live, name, k);
  }
}

// A table of the catalog and the kind its type belongs to.
struct TTypeKind {
  int Type;
  TDeployDatabaseCheck Kind;
};

}  // namespace

bool TDeployCollectionUsuarios::BuildScripts(TDeployCollectionDatabaseItem& reader, TBuildContext& ctx) {
  TListaObjetosAModificar& list = *ctx.Mods[ddcUsuarios];
  static const TTypeKind kinds[] = {{kTypeUserDatatype, ddcDominios}, {kTypeTable, ddcTablas},
                                    {kTypeView, ddcViews},           {kTypeProcedure, ddcStoredProcs},
                                    {kTypeFunction, ddcFunciones},    {kTypeTrigger, ddcTriggers}};
  const int count = list.Count();
  for (int i = 0; i < count; ++i) {
    const std::string name = list.EntryName(i), k = list.ValueFromIndex(i);
    TDeployItem *expected, *live;
    Pair(reader, name, k, expected, live);
    DoItemProgress(ddsModify, count, i, ddcUsuarios, expected ? expected : live);
    if (live) {
      for (const auto& tk : kinds)
        if (ctx.Mods[tk.Kind] && live->GetDependencies(tk.Type, *ctx.Mods[tk.Kind])) *ctx.Out |= CheckBit(tk.Kind);
      InsertDrop(ctx.Scripts->LoginDrop, live->GetDropScript());
    }
    if (expected) {
      AppendLines(ctx.Scripts->LoginCreate, expected->ScriptCreacion);
      ctx.Scripts->LoginCreate.Add("");
    }
  }
  return count > 0;
}

bool TDeployCollectionDominios::BuildScripts(TDeployCollectionDatabaseItem& reader, TBuildContext& ctx) {
  TListaObjetosAModificar& list = *ctx.Mods[ddcDominios];
  static const TTypeKind kinds[] = {{kTypeTable, ddcTablas},
                                    {kTypeView, ddcViews},
                                    {kTypeProcedure, ddcStoredProcs},
                                    {kTypeFunction, ddcFunciones},
                                    {kTypeTrigger, ddcTriggers}};
  const int count = list.Count();
  for (int i = 0; i < count; ++i) {
    const std::string name = list.EntryName(i), k = list.ValueFromIndex(i);
    TDeployItem *expected, *live;
    Pair(reader, name, k, expected, live);
    DoItemProgress(ddsModify, count, i, ddcDominios, expected ? expected : live);
    if (auto* l = static_cast<TDeployDominio*>(live)) {
      for (const auto& tk : kinds)
        if (ctx.Mods[tk.Kind] && l->GetDependencies(tk.Type, *ctx.Mods[tk.Kind])) *ctx.Out |= CheckBit(tk.Kind);
      InsertDrop(ctx.Scripts->Drop, l->DomainDropText(ctx.Version));
    }
    if (auto* e = static_cast<TDeployDominio*>(expected)) {
      ctx.Scripts->Create.AddLines(e->DomainCreateScript(ctx.Version));
      ctx.Scripts->Create.Add("");
    }
  }
  return count > 0;
}

bool TDeployCollectionTablas::BuildScripts(TDeployCollectionDatabaseItem& reader, TBuildContext& ctx) {
  TListaObjetosAModificar& list = *ctx.Mods[ddcTablas];
  if (list.Count() == 0) return false;
  rtl::TStringList& drop = ctx.Scripts->Drop;
  TScriptLines& create = ctx.Scripts->Create;
  TListaObjetosAModificar keyList;
  {
    // with no live table among the entries every comparison is even: the
    // same sort, without asking each pair
    bool anyLive = false;
    for (int i = 0; i < list.Count() && !anyLive; ++i) anyLive = list.GetObject(i) != nullptr;
    if (anyLive)
      list.CustomSort(CompareTablasByDependency);
    else
      list.CustomSort([](rtl::TStringList*, int, int) { return 0; });
  }
  const TDeployNameIndex own(*this), theirs(reader);
  const int count = list.Count();
  // each entry's name and the expected table of that name (the list stays as it is from here)
  std::vector<std::string> names(static_cast<size_t>(count));
  std::vector<TDeployTabla*> named(static_cast<size_t>(count));
  {
    // room for the expected tables' scripts and the lines around them
    size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
      names[i] = list.EntryName(i);
      if (auto* t = static_cast<TDeployTabla*>(own.FindByName(names[i]))) {
        named[i] = t;
        bytes += LinesTextSize(t->ScriptCreacion, t->JoinedCreacion.Get()) +
                 LinesTextSize(t->ScriptCreacionKeys, t->JoinedKeys.Get()) +
                 LinesTextSize(t->ScriptCreacionIndexes, t->JoinedIndexes.Get()) + 16;
      }
    }
    create.Reserve(bytes);
  }
  // the expected table of each key list entry, where known
  std::vector<TDeployTabla*> keyNamed;
  // With distinct names the key list starts as the list's entries: it is
  // made only when a live table adds its dependencies to it.
  const bool deferKeys = list.NamesDistinct();
  int keysMade = 0;
  std::vector<std::string> kinds(static_cast<size_t>(count));
  auto addKey = [&](int i) {
    const size_t ki = static_cast<size_t>(keyList.AddEntry(names[i], kinds[i]));
    if (ki >= keyNamed.size()) keyNamed.resize(ki + 1, nullptr);
    keyNamed[ki] = named[i];
  };
  for (int i = 0; i < count; ++i) {
    const std::string& name = names[i];
    const std::string& k = kinds[i] = list.ValueFromIndex(i);
    // paired as Pair does: the expected table unless the entry is a drop
    TDeployTabla* expected = k == "B" ? nullptr : named[i];
    TDeployTabla* live = nullptr;
    if (k == "B")
      live = static_cast<TDeployTabla*>(theirs.FindByName(name));
    else if (k == "M" && expected)
      live = static_cast<TDeployTabla*>(theirs.FindMatching(expected));
    DoItemProgress(ddsModify, count, i, ddcTablas, expected ? expected : live);
    if (!deferKeys || live || keysMade > 0) {
      if (keysMade == 0) keyList.ReserveNames(count);
      for (; keysMade <= i; ++keysMade) addKey(keysMade);
    }
    std::string carry;
    const std::string temp = "##tempvorten_" + name;
    if (live) {
      live->GetDependencies(262144, keyList);
      // views over the rebuilt table are rebuilt with it
      if (TDMOTable* t = live->CatalogTable(); t && ctx.Mods[ddcViews]) {
        const TDBQueryResults& rows = t->Dependencies(262144 + 1048576);
        for (int r = 0; r < rows.RowCount(); ++r)
          if (rows.GetInteger(r, 1) == kTypeView) {
            const std::string v = rows.GetString(r, 2);
            ctx.Mods[ddcViews]->AddEntry(v, "M", ctx.ReaderViews ? ctx.ReaderViews->FindByName(v) : nullptr);
            *ctx.Out |= CheckBit(ddcViews);
          }
      }
      InsertDrop(drop, live->GetDropScript());
      if (expected) {
        carry = expected->CopyColumnList(live);
        const std::string qualified = live->QualifiedName();
        if (carry.empty()) {
          // no column can carry the rows: the table is not dropped while it holds any
          const std::string text =
              rtl::Format("La tabla %s cambia sin columnas que conserven sus datos; no se borra si tiene filas",
                          qualified);
          if (owner_) owner_->BuildError(text);
          InsertDrop(drop, rtl::Format("IF (SELECT COUNT(*) FROM %s ) > 0 \r\n\tTHROW 50000, N'%s', 1", qualified,
                                       QuoteLiteral(text)));
        } else {
          InsertDrop(drop, rtl::Format("IF (SELECT COUNT(*) FROM %s ) > 0 \r\n\tSELECT * INTO %s FROM %0:s ",
                                       qualified, SqlName(temp)));
        }
      }
    }
    if (expected) {
      AppendCreate(create, expected->ScriptCreacion, expected->JoinedCreacion.Get());
      if (live) {
        const std::string qualified = expected->QualifiedName();
        const std::string exists =
            rtl::Format("IF exists(select * from tempdb.dbo.sysobjects where name = '%s')", QuoteLiteral(temp));
        if (!carry.empty()) {
          create.Add(exists);
          const bool identity = expected->HasIdentityColumn();
          if (identity) {
            create.Add("BEGIN");
            create.Add(rtl::Format("\tSET IDENTITY_INSERT %s %s", qualified, "ON"));
          }
          create.Add(rtl::Format("\tINSERT INTO %s (%s) SELECT %1:s FROM %s", qualified, carry, SqlName(temp)));
          if (identity) {
            create.Add(rtl::Format("\tSET IDENTITY_INSERT %s %s", qualified, "OFF"));
            create.Add("END");
          }
        }
        create.Add("");
        create.Add(exists);
        create.Add("\tDROP TABLE " + SqlName(temp));
      }
      create.Add("");
    }
  }
  // foreign keys of every table touched: dropped first, created after all tables
  const bool keysDeferred = keysMade == 0;
  const int keyCount = keysDeferred ? count : keyList.Count();
  if (keysDeferred) keyNamed = named;
  for (int i = 0; i < keyCount; ++i) {
    auto* expected = static_cast<size_t>(i) < keyNamed.size() && keyNamed[i]
                         ? keyNamed[i]
                         : static_cast<TDeployTabla*>(
                               own.FindByName(keysDeferred ? names[i] : keyList.EntryName(i)));
    if (!expected) continue;
    if (auto* live = static_cast<TDeployTabla*>(theirs.FindMatching(expected))) {
      std::string text;
      TDMOTable* t = live->CatalogTable();
      for (int k = 0; k < live->Keys().Count(); ++k) {
        TDeployKey* key = live->Keys().Get(k);
        if (key->Tipo != dktForeignKey) continue;
        TDMOKey* ck = t ? t->Keys().Find(key->Nombre) : nullptr;
        if (ck && ck->Type == 3) text += ck->Script(kForeignKeyDropFlags);
      }
      InsertDrop(drop, text);
    }
    AppendCreate(create, expected->ScriptCreacionKeys, expected->JoinedKeys.Get());
  }
  for (int i = 0; i < count; ++i)
    if (TDeployTabla* expected = named[i])
      AppendCreate(create, expected->ScriptCreacionIndexes, expected->JoinedIndexes.Get());
  return true;
}

namespace {
// Adds the live objects that depend on the listed ones, until nothing new comes.
void AddDependents(TDeployCollectionDatabaseItem& reader, TListaObjetosAModificar& list, int type) {
  int from = 0;
  for (;;) {
    TListaObjetosAModificar scratch;
    for (int i = from; i < list.Count(); ++i) {
      if (list.ValueFromIndex(i) == "A") continue;
      TDeployItem* o = reader.FindByName(list.EntryName(i));
      if (!o) continue;
      if (o->Dependencies.Count() == 0) o->GetDependencies(type, o->Dependencies);
      scratch.AddEntries(o->Dependencies);
    }
    const int old = list.Count();
    list.AddEntries(scratch);
    if (list.Count() == old) return;
    from = old;
  }
}

bool BuildProgrammables(TDeployCollectionDatabaseItem& own, TDeployCollectionDatabaseItem& reader,
                        TBuildContext& ctx, TDeployDatabaseCheck kind, int type) {
  TListaObjetosAModificar& list = *ctx.Mods[kind];
  if (list.Count() == 0) return false;
  AddDependents(reader, list, type);
  list.CustomSort(CompareItemsByDependency);
  ForEachEntry(own, reader, list, kind, [&](TDeployItem* expected, TDeployItem* live, const std::string&,
                                            const std::string&) {
    if (live) InsertDrop(ctx.Scripts->Drop, live->GetDropScript());
    if (expected) AppendCreate(ctx.Scripts->Create, expected->ScriptCreacion);
  });
  return true;
}
}  // namespace

bool TDeployCollectionViews::BuildScripts(TDeployCollectionDatabaseItem& reader, TBuildContext& ctx) {
  return BuildProgrammables(*this, reader, ctx, ddcViews, kTypeView);
}
bool TDeployCollectionStoredProcs::BuildScripts(TDeployCollectionDatabaseItem& reader, TBuildContext& ctx) {
  return BuildProgrammables(*this, reader, ctx, ddcStoredProcs, kTypeProcedure);
}
bool TDeployCollectionFunctions::BuildScripts(TDeployCollectionDatabaseItem& reader, TBuildContext& ctx) {
  return BuildProgrammables(*this, reader, ctx, ddcFunciones, kTypeFunction);
}

bool TDeployCollectionTriggers::BuildScripts(TDeployCollectionDatabaseItem& reader, TBuildContext& ctx) {
  TListaObjetosAModificar& list = *ctx.Mods[ddcTriggers];
  if (list.Count() == 0) return false;
  for (int i = 0; i < list.Count(); ++i) {
    TDeployItem* expected = FindByName(list.EntryName(i));
    if (!expected) continue;
    DoItemProgress(ddsModify, list.Count(), i, ddcTriggers, expected);
    if (TDeployItem* live = reader.FindMatching(expected)) InsertDrop(ctx.Scripts->Drop, live->GetDropScript());
    AppendCreate(ctx.Scripts->Create, expected->ScriptCreacion);
  }
  return true;
}

}  // namespace deploy
