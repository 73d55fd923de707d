#pragma once

#include <chrono>

// Every duration of the product in one place. The defaults are the product's
// values; tests hand in shorter ones so that nothing sleeps for seconds.
struct Timings {
    using ms = std::chrono::milliseconds;

    // Service requests
    ms configRequest{4000};      // one configuration request
    ms hostDocument{4000};       // the fallback host document
    ms hostLookupPatience{1000}; // a slower name lookup gives way to where the host was last reached
    ms addressConnectPatience{3000}; // a slower connection to one address gives way to the host's next one
    ms ruListDownload{8000};     // the network list download
    ms accountRequest{15000};    // one account request (sign-in, devices, payment link)
    ms ruListMaxAge{std::chrono::hours(24 * 7)};
    ms configCacheMinimum{30000}; // getConfig may answer from memory this long
    ms updateCheckInterval{std::chrono::hours(24)};

    // Tunnel service calls
    // The service answers a start only after the first handshake with the
    // server, which it awaits for up to 12 s (WireGuard's first tries at 0, 5
    // and 10 s): the plain start's limit leaves room for all of them.
    ms tunnelStart{15000};
    ms tunnelStartSmartVpn{20000};
    ms tunnelStop{2000};
    ms stageQuery{2000};
    ms resyncAfterConnect{500};
    ms serviceReattach{2000};    // the tunnel service gone: try its socket again this often

    // Health and reconnect
    ms healthInterval{10000};
    ms healthProbe{4000};
    ms reconnectRetry{15000};
    ms stopPollInterval{300};
    ms stopWaitLimit{30000};
    ms stopSettle{500};
    ms networkSettle{1000};      // a burst of network changes, then one re-check

    // Views
    ms notice{3000};
    ms tipsAdvance{5000};
    ms tipsSlide{500};
    ms tipsHeight{300};
    ms ringCycle{2400};
    ms ringPause{3000};
    ms ringFade{500};
    ms routeFade{200};
    ms backgroundFade{400};
    ms statusEntrance{300};
    ms statusWidth{250};
};
