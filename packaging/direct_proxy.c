/* The bundle's libproxy: every address goes direct.
 *
 * Qt's network library links libproxy, and Debian's libproxy brings curl, TLS,
 * Kerberos, LDAP and SSH with it (about 24 MB). The bundle loads Qt's network
 * library only because the editor's syntax engine links it; nothing in the
 * game asks for a proxy, and players' programs open their own sockets. So the
 * bundle carries this instead, with the same name and symbol version. */
#include <stdlib.h>
#include <string.h>

typedef struct px_proxy_factory px_proxy_factory;

px_proxy_factory* px_proxy_factory_new(void) {
  static char factory;
  return (px_proxy_factory*)&factory;
}

void px_proxy_factory_free(px_proxy_factory* factory) { (void)factory; }

/* A NULL-terminated list the caller frees entry by entry, as libproxy's is. */
char** px_proxy_factory_get_proxies(px_proxy_factory* factory, const char* url) {
  (void)factory;
  (void)url;
  char** proxies = calloc(2, sizeof *proxies);
  if (proxies && !(proxies[0] = strdup("direct://"))) {
    free(proxies);
    return NULL;
  }
  return proxies;
}

void px_proxy_factory_free_proxies(char** proxies) {
  if (!proxies) return;
  for (char** proxy = proxies; *proxy; ++proxy) free(*proxy);
  free(proxies);
}
