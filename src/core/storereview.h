#pragma once

// The platform's store review prompt. Whether and how it shows is up to the
// platform, and the caller never learns the outcome. The desktop has no such
// prompt: a request is only written to the log.
namespace StoreReview {
void request();
}
