// The context of one sync pass, handed out by Core::sync_handle: clones of
// the engine's shared handles, so a pass runs without the engine lock and
// keeps what it uses alive on its own. Not tied to an account.
#pragma once

#include <filesystem>
#include <memory>

#include "core/wakers.h"
#include "event/event.h"
#include "model/types.h"
#include "store/store.h"

namespace ostrakon::core {

struct SyncHandle {
  std::shared_ptr<store::Store> store;
  event::EventBus events;
  std::shared_ptr<SecretStore> secrets;
  // The engine's own maps, not copies.
  std::shared_ptr<WakerMap> wakers;
  std::shared_ptr<LastPassMap> last_full_pass;
  // A copy: a later change of the engine's folder does not reach this pass.
  std::filesystem::path attachments_dir;
};

}  // namespace ostrakon::core
