// How long kiv waits on the other end of a listener connection. Both can be
// changed through the environment, in milliseconds (1 to 600000; any other
// value keeps the default), so that tests of the slow paths take a moment
// instead of many seconds:
//   KIV_ACK_TIMEOUT_MS   a sender's wait for the listener's acknowledgement
//                        before it falls back to the spool (default 10000)
//   KIV_AUTH_TIMEOUT_MS  how long the listener keeps a connection that has
//                        not shown the secret (default 1000)
#pragma once

namespace kiv {

int ack_timeout_ms();
int auth_timeout_ms();

}  // namespace kiv
