// The harness's basic commands: the account, contacts, texts, sharing, searches and hash
// requests, the state and the end. Each runs on the main thread and answers one "ok" or
// "error" line; what follows from it arrives later as events.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "foundation/encodings.h"
#include "fs/folders.h"
#include "identity/tuid.h"
#include "overlay/commands.h"
#include "overlay/link/search_hits.h"
#include "overlay/link/tpeer.h"
#include "overlay/node.h"
#include "overlay/search_query.h"
#include "tests/servers/leaf/leaf.h"

namespace taliq::leaf {
namespace {

// The store, or an "error" line and null.
// Per PIN, the last message row of the backlog made for it: later rows are the texts sent since.
std::map<std::string, int64_t>& BacklogEnds() {
  // The static local is built on first use and lasts as long as the process, which lets backlog
  // and unconfirmed share it. Nothing writes it to disk, so a restarted leaf knows no backlog.
  static std::map<std::string, int64_t> ends;
  return ends;
}

tuid* NeedStore(Leaf& leaf, const char* name) {
  // When null comes back the error line is already printed under the command's name. A caller must
  // just return, or the command would answer twice.
  tuid* store = leaf.store();
  if (store == nullptr) Leaf::Error(name, "no identity store");
  return store;
}

// The link thread, or an "error" line and null.
overlay::tpeer* NeedLink(Leaf& leaf, const char* name) {
  overlay::tpeer* link = leaf.link();
  // A link object with no connection counts as no link, so search and hash fail here before they
  // register anything that could get no reply.
  if (link == nullptr || link->connected_count() == 0) {
    Leaf::Error(name, "no supernode link");
    return nullptr;
  }
  return link;
}

bool NeedWords(const CommandLine& line, size_t count, const char* name) {
  // Extra words pass, because texts, aliases and paths may contain spaces and are read from the
  // rest of the line.
  if (line.words.size() >= count) return true;
  // The name must be exactly the one the command was registered under, since at() throws for an
  // unknown key.
  Leaf::Error(name, "usage: " + LeafCommands().at(name).usage);
  return false;
}

// The lambda runs during static initialisation, so the commands are in the table before main
// starts. The handlers get their Leaf at each call and capture nothing.
const bool kRegistered = [] {
  // The account window's order: its register frame comes in (state 11, which connects the
  // node), then the user's one click registers.
  RegisterLeafCommand("register-frame", "register-frame", [](Leaf& leaf, const CommandLine&) {
    tuid* store = NeedStore(leaf, "register-frame");
    if (store == nullptr) return;
    if (!store->EnterRegisterFrame()) {
      Leaf::Error("register-frame", "a profile is open or an account step runs");
      return;
    }
    Leaf::Ok("register-frame");
  });
  RegisterLeafCommand("register", "register USER PASSWORD", [](Leaf& leaf, const CommandLine& l) {
    tuid* store = NeedStore(leaf, "register");
    if (store == nullptr || !NeedWords(l, 2, "register")) return;
    // State 11 means register-frame has already run, so the frame is not entered twice. From
    // another state this command does both steps itself.
    if (store->login_elevation_state.load() != 11) store->EnterRegisterFrame();
    store->Register(l.words[0], l.words[1]);
    Leaf::Ok("register");
  });
  RegisterLeafCommand("login", "login USER PASSWORD", [](Leaf& leaf, const CommandLine& l) {
    tuid* store = NeedStore(leaf, "login");
    if (store == nullptr || !NeedWords(l, 2, "login")) return;
    // The frame is entered on each login, whatever the state, and has to come before the
    // credentials are handed over.
    store->EnterLoginFrame();
    store->login(l.words[0], l.words[1]);
    Leaf::Ok("login");
  });
  RegisterLeafCommand("logout", "logout", [](Leaf& leaf, const CommandLine&) {
    tuid* store = NeedStore(leaf, "logout");
    if (store == nullptr) return;
    // Both outcomes are an "ok": a false result from StartLogout is reported as "idle", so a
    // script may log out without knowing the state.
    Leaf::Ok("logout", store->StartLogout() ? "started" : "idle");
  });
  RegisterLeafCommand("whoami", "whoami", [](Leaf& leaf, const CommandLine&) {
    tuid* store = NeedStore(leaf, "whoami");
    if (store == nullptr) return;
    std::string pin;
    {
      // The lock covers just the copy of the PIN and is released before printing. The login state
      // is read with its own load() and needs no lock here.
      const auto lock = store->store().Lock();
      pin = store->fPersonalPIN;
    }
    Leaf::Ok("whoami", pin + " " + std::to_string(store->login_elevation_state.load()) + " " +
                           leaf.options().device_id);
  });
  RegisterLeafCommand("contact", "contact PIN [ALIAS]", [](Leaf& leaf, const CommandLine& l) {
    tuid* store = NeedStore(leaf, "contact");
    if (store == nullptr || !NeedWords(l, 1, "contact")) return;
    // Everything after the PIN is the alias, spaces included: "contact 123 Ann Lee" gives "Ann
    // Lee". Without an alias the PIN stands in for it.
    const std::string alias = l.words.size() > 1 ? l.RestAfter(1) : l.words[0];
    store->contact_add(l.words[0], alias, "", 1, true);
    // Authorisation is written locally, without waiting for the other side. The request command
    // leaves this value alone and sends a ping instead.
    store->SetContactValue(l.words[0], "auth", Value(int64_t{1}));
    // The return value of contact_add is not used, so looking the PIN up afterwards decides
    // between "ok" and "error".
    if (!store->contact_exists(l.words[0], false)) {
      Leaf::Error("contact", "not added");
      return;
    }
    Leaf::Ok("contact", l.words[0]);
  });
  RegisterLeafCommand("request", "request PIN (a contact request, sent with the next ping)",
                      [](Leaf& leaf, const CommandLine& l) {
                        tuid* store = NeedStore(leaf, "request");
                        if (store == nullptr || !NeedWords(l, 1, "request")) return;
                        store->contact_add(l.words[0], l.words[0], "", 1, false);
                        if (!store->contact_exists(l.words[0], false)) {
                          Leaf::Error("request", "not added");
                          return;
                        }
                        // The contact has to be in the store before this call, because the ping is
                        // what carries the request.
                        store->send_ping();
                        Leaf::Ok("request", l.words[0]);
                      });
  RegisterLeafCommand("accept", "accept PIN (the contact request of PIN)",
                      [](Leaf& leaf, const CommandLine& l) {
                        tuid* store = NeedStore(leaf, "accept");
                        if (store == nullptr || !NeedWords(l, 1, "accept")) return;
                        // An entry in the contact list is the whole test; its "auth" value is not
                        // looked at.
                        if (!store->contact_exists(l.words[0], false)) {
                          Leaf::Error("accept", "no request from " + l.words[0]);
                          return;
                        }
                        store->contact_accept(l.words[0]);
                        Leaf::Ok("accept", l.words[0]);
                      });
  RegisterLeafCommand("keys", "keys PIN (whether the contact's keys are stored)",
                      [](Leaf& leaf, const CommandLine& l) {
                        tuid* store = NeedStore(leaf, "keys");
                        if (store == nullptr || !NeedWords(l, 1, "keys")) return;
                        // Missing keys are a normal answer, "no", not an error, so a script can
                        // poll this until the keys arrive. The keys themselves are not printed.
                        Leaf::Ok("keys", l.words[0] + (store->ContactKeysOf(l.words[0]) ? " yes" : " no"));
                      });
  RegisterLeafCommand("contacts", "contacts", [](Leaf& leaf, const CommandLine&) {
    tuid* store = NeedStore(leaf, "contacts");
    if (store == nullptr) return;
    const int32_t count = store->contacts(false);
    for (int32_t i = 0; i < count; ++i) {
      Value pin, auth;
      store->GetContactByIndexValue(i, "pin", pin, false);
      store->GetContactByIndexValue(i, "auth", auth, false);
      Leaf::Print("contact " + pin.AsText() + " " + auth.AsText());
    }
    // A negative count skips the loop above and is reported as 0.
    Leaf::Ok("contacts", std::to_string(count < 0 ? 0 : count));
  });
  RegisterLeafCommand("send", "send PIN TEXT", [](Leaf& leaf, const CommandLine& l) {
    tuid* store = NeedStore(leaf, "send");
    if (store == nullptr || !NeedWords(l, 2, "send")) return;
    // The "ok" that follows means the text was handed to the store, not that the contact received
    // it; unconfirmed tells about the receipt.
    store->contact_SendMessage(l.words[0], l.RestAfter(1));
    Leaf::Ok("send");
  });
  RegisterLeafCommand("send-many", "send-many PIN COUNT TEXT (TEXT and its number, COUNT times)",
                      [](Leaf& leaf, const CommandLine& l) {
                        tuid* store = NeedStore(leaf, "send-many");
                        if (store == nullptr || !NeedWords(l, 3, "send-many")) return;
                        // atoi gives 0 for text that is not a number, so nothing is sent and the
                        // answer is 0, as for a negative count. "send-many P 3 hi" sends "hi 0",
                        // "hi 1" and "hi 2".
                        const int count = std::atoi(l.words[1].c_str());
                        const std::string text = l.RestAfter(2);
                        for (int i = 0; i < count; ++i) {
                          store->contact_SendMessage(l.words[0], text + " " + std::to_string(i));
                        }
                        Leaf::Ok("send-many", std::to_string(count < 0 ? 0 : count));
                      });
  RegisterLeafCommand(
      "backlog", "backlog PIN COUNT (COUNT texts to PIN it never confirmed, resent once already)",
      [](Leaf& leaf, const CommandLine& l) {
        tuid* store = NeedStore(leaf, "backlog");
        if (store == nullptr || !NeedWords(l, 2, "backlog")) return;
        const int count = std::atoi(l.words[1].c_str());
        identity::TableStore& tables = store->store();
        {
          // One lock and one transaction cover the whole batch. The lock is declared first, so it
          // is released last, after the transaction has ended. The block closes before the resends
          // below, which therefore run with neither held.
          const auto lock = tables.Lock();
          identity::TableStore::ScopedTransaction transaction(tables);
          for (int i = 0; i < count; ++i) {
            // Rows are appended directly, not through contact_SendMessage, so making them sends
            // nothing. An "isread" of 0 marks a text as unconfirmed, the same test unconfirmed
            // uses. Identifiers have a fixed width: i = 7 gives "B1000000007". They restart at
            // "B1000000000" for each backlog.
            tables.AppendRow("message",
                             {{"from_msg", Value(store->fPersonalPIN)},
                              {"to_msg", Value(l.words[0])},
                              {"app", Value(static_cast<int64_t>(tables.application_id()))},
                              {"msg", Value("backlog " + std::to_string(i))},
                              {"type_msg", UniversalMessageTypeToInt(mtChat)},
                              {"time_msg", Value(static_cast<int64_t>(i))},
                              {"isread", Value(int64_t{0})},
                              {"unique_msg", Value("B" + std::to_string(1000000000 + i))},
                              {"_upd_", Value(int64_t{0})},
                              {"_del_", Value(int64_t{0})}});
          }
          transaction.Commit();
        }
        // Resent while the contact was away: nothing leaves.
        const auto send = std::move(store->SendToSupernodes);
        // A moved-from function object has no specified state, so the hook is emptied explicitly
        // before the resends.
        store->SendToSupernodes = nullptr;
        // This makes COUNT + 1 passes: 3 gives four calls and 0 still gives one. That is enough
        // even if a pass dealt with a single row.
        for (int i = 0; i <= count; ++i) store->send_unread_messages(l.words[0]);
        // The hook must be back before the command returns, or later texts would stay in the leaf
        // too.
        store->SendToSupernodes = send;
        // The mark is the last row of the whole message table, whoever it is for, so every backlog
        // row lies at or before it. A further backlog for the same PIN moves the mark forward.
        BacklogEnds()[l.words[0]] = tables.LastRowId("message");
        Leaf::Ok("backlog", std::to_string(count < 0 ? 0 : count));
      });
  RegisterLeafCommand("unconfirmed",
                      "unconfirmed PIN (whether a text to PIN after its backlog awaits its receipt)",
                      [](Leaf& leaf, const CommandLine& l) {
                        tuid* store = NeedStore(leaf, "unconfirmed");
                        if (store == nullptr || !NeedWords(l, 1, "unconfirmed")) return;
                        const auto after = BacklogEnds().find(l.words[0]);
                        // One matching row after the mark is enough for "1". If the backlog ended
                        // at row 50, a text stored as row 51 gives "1" while its "isread" is 0 and
                        // "0" once that changes. A PIN without a backlog is searched from row 0,
                        // so all its texts count.
                        const bool waiting =
                            store->store()
                                .FindRowAfter("message",
                                              after != BacklogEnds().end() ? after->second : 0,
                                              {{"isread", Value(int64_t{0})},
                                               {"to_msg", Value(l.words[0])}},
                                              identity::RowFilter::kLive)
                                .has_value();
                        Leaf::Ok("unconfirmed", waiting ? "1" : "0");
                      });
  RegisterLeafCommand("messages", "messages PIN", [](Leaf& leaf, const CommandLine& l) {
    tuid* store = NeedStore(leaf, "messages");
    if (store == nullptr || !NeedWords(l, 1, "messages")) return;
    const TZEMMessaginResult messages = store->get_messages(l.words[0], "", 0, 1e12);
    for (const TZEMUniversalMessage& m : messages) {
      // The message text comes last because it may contain spaces; the fields before it can then
      // be split by position.
      Leaf::Print("logged " + m.Unique + " " + m.FromPIN + " " + m.ToPIN + " " +
                  (m.isread ? "read" : "unread") + " " + m.Msg);
    }
    Leaf::Ok("messages", std::to_string(messages.size()));
  });
  RegisterLeafCommand("share", "share FILE (shared from the next sign-in on)",
                      [](Leaf&, const CommandLine& l) {
                        if (!NeedWords(l, 1, "share")) return;
                        // The whole rest of the line is the path, so it may contain spaces. Just
                        // the last component is kept: "/a/b/song.mp3" becomes "song.mp3" in the
                        // sync folder and replaces a file of that name.
                        const std::filesystem::path from(l.rest);
                        const std::filesystem::path to =
                            std::filesystem::path(folders::GetSyncFolder()) / from.filename();
                        // This overload throws when the copy fails, so "ok" is reached only after
                        // a complete copy.
                        std::filesystem::copy_file(
                            from, to, std::filesystem::copy_options::overwrite_existing);
                        Leaf::Ok("share", to.string());
                      });
  RegisterLeafCommand("search", "search WORDS", [](Leaf& leaf, const CommandLine& l) {
    overlay::tpeer* link = NeedLink(leaf, "search");
    if (link == nullptr || !NeedWords(l, 1, "search")) return;
    // The record is shared by the link and the leaf, so it lives until both have let go of it. Its
    // identifier also goes into the query, which ties hits to this search.
    auto record = std::make_shared<overlay::SearchRecord>();
    record->search_id = leaf.NextSearchId();
    overlay::SearchQuery query;
    query.search_id = record->search_id;
    query.general = l.rest;
    // The record is registered and kept before the query leaves, since a fast reply could
    // otherwise find no search to belong to.
    link->RegisterSearch(record);
    leaf.KeepSearch(record);
    link->sendback(nullptr, overlay::CMD_KEYWORD_SEARCH, overlay::get_formatted_searchstr(query));
    Leaf::Ok("search", std::to_string(query.search_id));
  });
  RegisterLeafCommand("hash", "hash SHA1-HEX", [](Leaf& leaf, const CommandLine& l) {
    overlay::tpeer* link = NeedLink(leaf, "hash");
    if (link == nullptr || !NeedWords(l, 1, "hash")) return;
    const std::string sha1 = HexToBytes(l.words[0]);
    // Both lengths are checked: 40 digits must decode to 20 bytes. Either test alone could let
    // through input with a stray digit or a character that is not hex.
    if (sha1.size() != 20 || l.words[0].size() != 40) {
      Leaf::Error("hash", "a SHA-1 is 40 hex digits");
      return;
    }
    // The link gets a plain pointer to an object the leaf made, not shared ownership as in search,
    // so that object must stay in place while the link may use it. As there, registering comes
    // before sending.
    link->AddDownloadHashRequest(sha1, &leaf.NewHashRequest(sha1));
    // The payload is the 20 raw bytes and a closing zero byte, 21 in all, not the hex text.
    link->sendback(nullptr, overlay::CMD_DOWNLOAD_HASH_REQUEST, sha1 + '\0');
    Leaf::Ok("hash", l.words[0]);
  });
  RegisterLeafCommand("state", "state", [](Leaf& leaf, const CommandLine&) {
    overlay::tzelk* node = leaf.node();
    overlay::tpeer* link = leaf.link();
    tuid* store = leaf.store();
    // The port comes from the stored configuration under a key for each application: an id of 7
    // reads "port_7". Without a store it is 0. This command has no error answer; absent parts show
    // as 0 or "-".
    const int64_t peer =
        store ? store->GetConfigValue("port_" + std::to_string(leaf.options().application_id)).AsInt()
              : 0;
    Leaf::Ok("state", "links=" + std::to_string(link ? link->connected_count() : 0) +
                          " shared=" + std::to_string(node ? node->my_shared_count.load() : 0) +
                          " ip=" + (node ? node->localip() : std::string("-")) +
                          " peer=" + std::to_string(peer));
  });
  RegisterLeafCommand("supernodes", "supernodes", [](Leaf& leaf, const CommandLine&) {
    overlay::tzelk* node = leaf.node();
    overlay::SupernodeCache* cache = node != nullptr ? node->aval_nodes() : nullptr;
    if (cache == nullptr) {
      Leaf::Error("supernodes", "offline");
      return;
    }
    const std::vector<std::string> lines = cache->Lines();
    // The line is cut at its first carriage return. Without one, find gives npos and substr keeps
    // the whole line.
    for (const std::string& line : lines) Leaf::Print("supernode " + line.substr(0, line.find('\r')));
    Leaf::Ok("supernodes", std::to_string(lines.size()));
  });
  RegisterLeafCommand("help", "help", [](Leaf&, const CommandLine&) {
    // The list is read from the command table at run time, so commands registered by the other
    // files appear as well.
    for (const auto& [name, entry] : LeafCommands()) Leaf::Print("usage " + entry.usage);
    Leaf::Ok("help");
  });
  RegisterLeafCommand("quit", "quit", [](Leaf& leaf, const CommandLine&) {
    // The answer is printed before Quit, so the caller gets its "ok" before the leaf begins to
    // end.
    Leaf::Ok("quit");
    leaf.Quit();
  });
  return true;
}();

}  // namespace
}  // namespace taliq::leaf
