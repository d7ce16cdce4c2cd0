/*
 * Keeps a mutex-guarded map from operation id to shared reference. Lookups copy a reference out
 * under the lock, while removals move it out so that it is dropped only after unlocking.
 */
#include "app/fileops/core/operation_table.h"

#include <utility>

namespace taliq::fileops {

FileOperationTable::FileOperationTable() : state_(std::make_shared<State>()) {}

FileOperationTable::~FileOperationTable() {
  // Declared before the lock and so destroyed after it: an operation freed here can still call the
  // lookup without deadlocking on the mutex.
  std::map<uint64_t, std::shared_ptr<FileOperationLink>> released;
  std::lock_guard lock(state_->mutex);
  released.swap(state_->operations);
}

FileOperationId FileOperationTable::Add(std::shared_ptr<FileOperationLink> operation) {
  if (!operation) return FileOperationId{0};
  std::lock_guard lock(state_->mutex);
  // A null operation uses up no id: adding null, a, b to a new table gives 0, 1, 2.
  const uint64_t id = state_->next_id++;
  state_->operations.emplace(id, std::move(operation));
  return FileOperationId{id};
}

void FileOperationTable::Remove(FileOperationId id) {
  std::shared_ptr<FileOperationLink> removed;
  std::lock_guard lock(state_->mutex);
  const auto it = state_->operations.find(id.value);
  if (it == state_->operations.end()) return;
  // Released after the lock: the last reference may free the operation.
  removed = std::move(it->second);
  state_->operations.erase(it);
}

std::shared_ptr<FileOperationLink> FileOperationTable::Find(FileOperationId id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->operations.find(id.value);
  // The reference is copied before the lock ends, so a concurrent Remove cannot free the operation
  // in between.
  return it == state_->operations.end() ? nullptr : it->second;
}

size_t FileOperationTable::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->operations.size();
}

void FileOperationTable::Install() {
  // Repeats the search of Find instead of calling it, since that would need the table itself,
  // which may be gone by then.
  SetFileOperationLookup(
      [state = state_](FileOperationId id) -> std::shared_ptr<FileOperationLink> {
        std::lock_guard lock(state->mutex);
        const auto it = state->operations.find(id.value);
        return it == state->operations.end() ? nullptr : it->second;
      });
}

}  // namespace taliq::fileops
