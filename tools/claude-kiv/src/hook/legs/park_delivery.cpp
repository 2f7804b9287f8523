#include "hook/legs/park_delivery.h"

#include "hook/base/trace.h"
#include "hook/context/render_frames.h"
#include "hook/legs/park_redrive.h"
#include "msg_park/drain.h"

namespace hook {

// The names a drain keeps of the files it left are all a look into them needs.
static_assert(msg_park::LEFT_NAMES_KEPT >= PARK_PEEK_LIMIT);

ParkDelivery stage_park_delivery(HookEnv& env, const std::string& id) {
  ParkDelivery delivery{id, env.drain_park(id), {}};
  // A redrive's notice whose messages an earlier drain took promises bodies that are not here.
  if (!only_own_redrive_notices(delivery.files, id)) delivery.text = render_parked(delivery.files);
  if (delivery.text.empty()) return delivery;
  // Of the files left, only messages a drain can read are promised: the endpoint's own notices
  // and stuck files never come as messages.
  const ParkLeft left = env.park_left(id);
  if (left.count == 0) return delivery;
  const ParkLook look = look_into_park(env, id, left.names, left.count);
  if (!look.messages.empty()) {
    delivery.text += '\n';
    delivery.text += parked_remainder_notice(look.messages.size(), look.unknown);
  }
  return delivery;
}

void settle_park_delivery(HookEnv& env, const ParkDelivery& delivery, bool emitted,
                          std::string_view why_not) {
  // With nothing drained there is nothing to keep or retire: a failed answer says nothing of it.
  if (delivery.files.empty() && !emitted) {
    env.release_park(delivery.id);
    return;
  }
  if (emitted) {
    env.commit_park(delivery.id);
    return;
  }
  log_hook(env, "msg park NOT committed for " + delivery.id + " — " + std::string(why_not) +
                    ", so staged bodies redeliver on the next drain");
  env.release_park(delivery.id);
}

}  // namespace hook
