/*
 * Empties the reusable parsed search between queries and gives three-way comparisons for supernode
 * lists: known supernodes by a connection score, linked ones by user count.
 */
#include "overlay/server/peer_records.h"

namespace taliq::overlay::server {
namespace {

// Worked out in signed 64 bits because the score can go negative: 2 connects in 12 attempts give
// 10 - 12 = -2, which ranks below the 0 of a node not yet tried.
int64_t Score(const AvSupernode& node) {
  return 5 * int64_t{node.connects} - int64_t{node.attempts};
}

int Compare(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

void tsearch::clear() {
  _strict = true;
  sizecomp = param1comp = param3comp = 0;
  wantedparam1 = wantedparam3 = 0;
  wantedsize = 0;
  wanted_param3_avarage_min = wanted_param3_avarage_max = 0;
  wanted_size_avarage_min = wanted_size_avarage_max = 0;
  keyword_date.clear();
  keyword_language.clear();
  for (TNapCmdList* list :
       {&keywords_generali, &keywords_title, &keywords_artist, &keywords_album,
        &keywords_category}) {
    list->Clear();
  }
  // These lists hold raw pointers, so clearing them forgets the records without deleting them.
  for (std::vector<record_keyword*>* list :
       {&lista_helper_result, &lista_helper_result_language, &lista_helper_result_date,
        &lista_helper_result_category, &lista_helper_result_album, &lista_helper_result_artist,
        &lista_helper_result_title}) {
    list->clear();
  }
}

int sort_worstSupernodeFirst(const AvSupernode& a, const AvSupernode& b) {
  return Compare(Score(a), Score(b));
}

int sort_bestSupernodeFirst(const AvSupernode& a, const AvSupernode& b) {
  return Compare(Score(b), Score(a));
}

int sortSupLeastUsersFirst(const Tsupernode& a, const Tsupernode& b) {
  return Compare(a.users, b.users);
}

}  // namespace taliq::overlay::server
