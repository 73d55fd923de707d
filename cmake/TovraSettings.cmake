# Build settings of the product: addresses and identifiers that differ per
# deployment. Override them with -D on the cmake command line.
set(TOVRA_API_HOST "api.tovra.example" CACHE STRING "Default API host (authority, HTTPS)")
set(TOVRA_SNIPPET_URL "https://gist.githubusercontent.example/tovra/host.txt" CACHE STRING "Address of the fallback host document")
set(TOVRA_CLIENT_TOKEN_PIECES "t0v;ra7;c1i;ent;k3y;9qz" CACHE STRING "Six 3-character pieces of the client token, joined by ';'")
set(TOVRA_SITE_URL "https://tovra.example" CACHE STRING "Web site used when the configuration has no \"site\"")
set(TOVRA_CHANNEL_URL "https://t.me/tovra" CACHE STRING "Messenger channel used when the configuration has no \"channel\"")
set(TOVRA_MESSENGER_HOST "t.me" CACHE STRING "Messenger host of the support links")
set(TOVRA_TUNNEL_EXTENSION_ID "app.tovra.client.tunnel" CACHE STRING "Reverse-domain identifier of the tunnel extension")
set(TOVRA_INSTALLER_PUBLISHER "Tovra" CACHE STRING "Publisher the installer's signature must name")
set(TOVRA_BUILD_NUMBER "1" CACHE STRING "Build number compared by the self-update check")
