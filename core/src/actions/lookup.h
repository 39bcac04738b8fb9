// Reads for rows that may have gone meanwhile (a sync pass deleted the
// message, the user removed the folder): the actions pass over such rows
// rather than fail.
#pragma once

#include <optional>

#include "error/core_error.h"
#include "store/store.h"

namespace ostrakon::actions {

inline std::optional<Message> read_message(store::Store& store, const MessageId& id) {
  try {
    return store.get_message(id);
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

inline std::optional<Folder> read_folder(store::Store& store, const FolderId& id) {
  try {
    return store.get_folder(id);
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

}  // namespace ostrakon::actions
