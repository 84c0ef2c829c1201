// Preloaded into SoapySDRServer by the tests: a test machine runs no mDNS
// daemon, and without one the server gives up at once. This stands in for a
// daemon that is up; publishing the service is not needed on loopback.
// The client API's own types, as far as these calls go (avahi-client/client.h).
typedef struct AvahiClient AvahiClient;
typedef struct AvahiPoll AvahiPoll;
typedef int AvahiClientFlags;
typedef void (*AvahiClientCallback)(AvahiClient*, int, void*);
typedef int AvahiClientState;
enum { client_running = 2 };  // AVAHI_CLIENT_S_RUNNING

static int dummy_client;

AvahiClient* avahi_client_new(const AvahiPoll* poll, AvahiClientFlags flags, AvahiClientCallback callback,
                              void* userdata, int* error)
{
    (void)poll;
    (void)flags;
    (void)callback;
    (void)userdata;
    if (error)
        *error = 0;
    return (AvahiClient*)&dummy_client;
}

void avahi_client_free(AvahiClient* client) { (void)client; }
AvahiClientState avahi_client_get_state(AvahiClient* client)
{
    (void)client;
    return client_running;
}
int avahi_client_errno(AvahiClient* client)
{
    (void)client;
    return 0;
}
const char* avahi_client_get_version_string(AvahiClient* client)
{
    (void)client;
    return "none";
}
const char* avahi_client_get_host_name(AvahiClient* client)
{
    (void)client;
    return "localhost";
}
const char* avahi_client_get_domain_name(AvahiClient* client)
{
    (void)client;
    return "local";
}
const char* avahi_client_get_host_name_fqdn(AvahiClient* client)
{
    (void)client;
    return "localhost.local";
}

// The service group and the browser are only handed back and freed.
typedef struct AvahiEntryGroup AvahiEntryGroup;
typedef struct AvahiServiceBrowser AvahiServiceBrowser;
typedef struct AvahiServiceResolver AvahiServiceResolver;
typedef void (*AnyCallback)(void);
static int dummy_group, dummy_browser;

AvahiEntryGroup* avahi_entry_group_new(AvahiClient* client, AnyCallback callback, void* userdata)
{
    (void)client;
    (void)callback;
    (void)userdata;
    return (AvahiEntryGroup*)&dummy_group;
}
int avahi_entry_group_add_service_strlst(AvahiEntryGroup* group, int interface, int protocol, int flags,
                                         const char* name, const char* type, const char* domain, const char* host,
                                         unsigned short port, void* txt)
{
    (void)group, (void)interface, (void)protocol, (void)flags, (void)name, (void)type, (void)domain, (void)host;
    (void)port, (void)txt;
    return 0;
}
int avahi_entry_group_commit(AvahiEntryGroup* group)
{
    (void)group;
    return 0;
}
int avahi_entry_group_free(AvahiEntryGroup* group)
{
    (void)group;
    return 0;
}
AvahiClient* avahi_entry_group_get_client(AvahiEntryGroup* group)
{
    (void)group;
    return (AvahiClient*)&dummy_client;
}
AvahiServiceBrowser* avahi_service_browser_new(AvahiClient* client, int interface, int protocol, const char* type,
                                               const char* domain, int flags, AnyCallback callback, void* userdata)
{
    (void)client, (void)interface, (void)protocol, (void)type, (void)domain, (void)flags, (void)callback;
    (void)userdata;
    return (AvahiServiceBrowser*)&dummy_browser;
}
int avahi_service_browser_free(AvahiServiceBrowser* browser)
{
    (void)browser;
    return 0;
}
AvahiClient* avahi_service_browser_get_client(AvahiServiceBrowser* browser)
{
    (void)browser;
    return (AvahiClient*)&dummy_client;
}
