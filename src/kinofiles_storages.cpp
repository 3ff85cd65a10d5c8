// Storage accounts: the drive descriptions of the storage rows, listed once
// the back end's authorisation record has been read.
#include <stdio.h>
#include <string.h>

#include "kinofiles_storages.h"

namespace {

enum DriveMember { kDrId, kDrType, kDrQuota, kDrOwner, kDriveMembers };
constexpr kinofiles_spellings kDriveSpellings[kDriveMembers] = {
    {"id", "Id"}, {"driveType", "DriveType"}, {"quota", "Quota"}, {"owner", "Owner"}};
constexpr kinofiles_fields kDriveFields = kinofiles_fields_of(kDriveSpellings);

enum QuotaMember { kQTotal, kQUsed, kQRemaining, kQState, kQuotaMembers };
constexpr kinofiles_spellings kQuotaSpellings[kQuotaMembers] = {
    {"total", "Total"}, {"used", "Used"}, {"remaining", "Remaining"}, {"state", "State"}};
constexpr kinofiles_fields kQuotaFields = kinofiles_fields_of(kQuotaSpellings);

enum UserMember { kUEmail, kUName, kUserMembers };
constexpr kinofiles_spellings kUserSpellings[kUserMembers] = {{"email", "Email"},
                                                              {"displayName", "DisplayName"}};
constexpr kinofiles_fields kUserFields = kinofiles_fields_of(kUserSpellings);

constexpr kinofiles_spellings kOwnerSpellings[] = {{"user", "User"}};
constexpr kinofiles_fields kOwnerFields = kinofiles_fields_of(kOwnerSpellings);

// The layouts of the drive descriptions and the objects within them, remembered
// from row to row; each row's document goes before the next is read, so the
// memos keep their own copies of the names.
struct DriveMemos {
    kinofiles_member_memo drive{}, quota{}, owner{}, user{};
    DriveMemos() { drive.copies = quota.copies = owner.copies = user.copies = true; }
};

constexpr char kStoragesKind[] = "storages";
constexpr char kStoragesPrefix[] = "ORB_ONEDRIVES";

// False when memory runs out: an account that lost a text would pass for
// complete.
bool read_drive(yyjson_val *drive, kinofiles_storage *s, kinofiles_kv_copies *c, DriveMemos *memo) {
    yyjson_val *d[kDriveMembers];
    kinofiles_members_in(drive, &kDriveFields, &memo->drive, d);
    if (!c->copy_text(&s->id, d[kDrId]) || !c->copy_text(&s->type, d[kDrType])) return false;
    if (yyjson_is_obj(d[kDrQuota])) {
        yyjson_val *q[kQuotaMembers];
        kinofiles_members_in(d[kDrQuota], &kQuotaFields, &memo->quota, q);
        kinofiles_val_ll(q[kQTotal], &s->total);
        kinofiles_val_ll(q[kQUsed], &s->used);
        kinofiles_val_ll(q[kQRemaining], &s->remaining);
        if (!c->copy_text(&s->state, q[kQState])) return false;
    }
    yyjson_val *user = nullptr;
    kinofiles_members_in(d[kDrOwner], &kOwnerFields, &memo->owner, &user);
    if (yyjson_is_obj(user)) {
        yyjson_val *u[kUserMembers];
        kinofiles_members_in(user, &kUserFields, &memo->user, u);
        if (!c->copy_text(&s->email, u[kUEmail]) || !c->copy_text(&s->name, u[kUName]))
            return false;
    }
    return true;
}

// The back end's authorisation record (GetAuth) must be there and readable
// before the accounts are listed: 0 when it is, else the result code with
// the message set. Nothing of it is kept.
int check_getauth() {
    kinofiles_heap<char> url(kinofiles_url("%s/api/APIFunction?name=GetAuth", g_sf.host));
    if (!url) return kinofiles_oom(nullptr);
    const kinofiles_call call = {url.get(), false, nullptr, 0, nullptr};
    kinofiles_reply reply;
    const unsigned changes = g_sf.kv.head.changes;
    if (const int rc = kinofiles_send(&call, &reply)) return rc;
    if (g_sf.kv.head.changes != changes) return kinofiles_reentered();
    if (reply.code != 200) {
        return kinofiles_fail(reply.code == 404 ? KINOFILES_ERR_NOT_FOUND : KINOFILES_ERR_HTTP,
                              "storages: GetAuth HTTP %ld (measured 500 on gcp \xE2\x80\x94 "
                              "fixture-only)",
                              reply.code);
    }
    kinofiles_heap<char> text(
        kinofiles_strndup(reinterpret_cast<const char *>(reply.body.get()), reply.len));
    reply.body.reset();
    if (!text) return kinofiles_oom(nullptr);
    size_t n = 0;
    bool oom = false;
    kinofiles_heap<unsigned char> record(b64decode(text.get(), &n, &oom));
    if (oom) return kinofiles_oom(nullptr);
    if (!record) return kinofiles_fail(KINOFILES_ERR_PARSE, "storages: GetAuth body is not base64");
    kinofiles_doc_ptr doc(kinofiles_parse(record.get(), n, &oom));
    if (oom) return kinofiles_oom(nullptr);
    if (!doc) return kinofiles_fail(KINOFILES_ERR_PARSE, "storages: GetAuth JSON invalid");
    return KINOFILES_OK;
}

// The account table built over the rows kept (see kinofiles_kv_build), whose
// object values' copies take `room`.
int project(const kinofiles_kv_pairs &pairs, const kinofiles_kv_room &room) {
    kinofiles_value_parser parser;
    if (room.text && !parser.init(room.longest)) return kinofiles_oom("storages");
    DriveMemos memo;
    kinofiles_storage *table = nullptr;
    size_t n = 0;
    const int rc = kinofiles_kv_build<kinofiles_storage>(
        pairs.rows(), room,
        [&](const kinofiles_kvrow &row, size_t value_len, kinofiles_storage *s,
            kinofiles_kv_copies *c) {
            if (!row.value || row.value[0] != '{') return kinofiles_kv_fill::skip;
            bool oom = false;
            yyjson_val *root = yyjson_doc_get_root(parser.parse(row.value, value_len, &oom));
            // A value that could not be parsed for want of memory is no value
            // that is not an object: the account would go missing.
            if (oom) return kinofiles_kv_fill::fail;
            if (!yyjson_is_obj(root)) return kinofiles_kv_fill::skip;
            return read_drive(root, s, c, &memo) ? kinofiles_kv_fill::keep
                                                 : kinofiles_kv_fill::fail;
        },
        "storages", &table, &n);
    if (rc) return rc;
    kinofiles_kv_replace(&g_sf.kv.stores, &g_sf.kv.n_stores, table, n);
    return 0;
}

}  // namespace

int kinofiles_get_storages(void) {
    kinofiles_getter_begin();
    if (const int rc = kinofiles_need_transport()) return rc;
    if (const int rc = check_getauth()) return rc;
    // Only keys and values are kept while the table is built, and only of the
    // rows that may describe an account (a value that begins with '{'): each
    // is charged an account as it comes, the others nothing, and the space of
    // its copies is counted (accounts keep no lists).
    kinofiles_kv_pairs pairs;
    kinofiles_kv_room room;
    size_t limit = 0;
    constexpr size_t kRecord = sizeof(kinofiles_storage);
    return kinofiles_kv_fetch_built(
        kStoragesKind, kStoragesPrefix,
        [&](const kinofiles_kvrow *row, const kinofiles_kv_lens *lens, size_t table_limit) -> int {
            limit = table_limit;
            if (!row->value || row->value[0] != '{') return 0;
            if (!pairs.add(*row, *lens, kRecord, limit)) return KINOFILES_ERR_OOM;
            room.count_text(lens->value);
            return 0;
        },
        [&] {
            if (const int over = pairs.refuse_over(kRecord, limit)) return over;
            return project(pairs, room);
        },
        "storages");
}
