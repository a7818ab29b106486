/*
 * Turns header address text into Mailbox entries: ParseAddressList has GMime parse the text,
 * Collect walks the result and descends into groups recursively so their members join the same
 * flat list, and ParseMailbox accepts exactly one result.
 */
#include "platform/mime/address_list.h"

#include "platform/mime/gmime_handle.h"

namespace pw::mime {

namespace {

void Collect(InternetAddressList *list, std::vector<Mailbox> &out) {
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress *entry = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(entry)) {
      Collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(entry)), out);
      continue;
    }
    const char *addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry));
    const char *name = internet_address_get_name(entry);
    // Entries with no address, an empty one or "<>" are skipped; a missing display name becomes
    // "".
    if (!addr || !*addr || std::string(addr) == "<>") continue;
    out.push_back({name ? name : "", addr});
  }
}

}  // namespace

std::vector<Mailbox> ParseAddressList(const std::string &text) {
  EnsureGMime();
  std::vector<Mailbox> out;
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, text.c_str()));
  if (list) Collect(list.get(), out);
  return out;
}

Mailbox ParseMailbox(const std::string &text) {
  const auto list = ParseAddressList(text);
  if (list.size() == 1) return list.front();
  return {"", text};
}

}  // namespace pw::mime
