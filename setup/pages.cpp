/*
 * Edits the wizard's page sequence in place; removing entries moves later ones forward, so an
 * index taken earlier has to be looked up again.
 */
#include "setup/pages.h"

#include <algorithm>

namespace taliq::setup {

PageList AllPages() { return PageList(kAllPages.begin(), kAllPages.end()); }

int IndexOfPage(const PageList& pages, std::string_view name) {
  auto it = std::find(pages.begin(), pages.end(), name);
  return it == pages.end() ? -1 : static_cast<int>(it - pages.begin());
}

void RemovePage(PageList& pages, std::string_view name) {
  std::erase_if(pages, [name](const std::string& page) { return page == name; });
}

void AppendPageIfAbsent(PageList& pages, std::string_view name) {
  if (IndexOfPage(pages, name) < 0) pages.emplace_back(name);
}

// With `current` 0 and `until` "InstallFrame", Welcome, Update, License, Install becomes Welcome,
// Install; `current` -1 cuts from the front.
void CutPagesUntil(PageList& pages, int current, std::string_view until) {
  if (current < -1) return;
  const size_t next = static_cast<size_t>(current + 1);
  while (next < pages.size() && pages[next] != until) {
    pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(next));
  }
}

}  // namespace taliq::setup
