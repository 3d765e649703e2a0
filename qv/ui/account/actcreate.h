// The account creation wizard (ActCreateProc), which the game UI frame
// opens from the login screen's create link: a paged window (actpage.h) of
// three states: 0 the choice page, 1 the owner's name and postal address,
// 2 the e-mail address and the password. Create sends the creation request
// (GcAccountLogin) under the wait dialog; on success the wizard confirms,
// sends the postal address and, once the confirmation is closed, fades out,
// tells its parent 6 and logs the new account out again, so that the
// player logs in with it. Creation parameter: null or a pointer to the
// effective territory word (-1 counts as 0).
//
// The pages tell the wizard 6 when their fields are complete and valid and
// 7 when they are not; message 70 reads a page's record (out: the record
// below), message 71 fills the address page from one (msg). The password
// lives only in the e-mail page's box and the record the wizard reads at
// submission, which is zeroed once the request has made its hash.
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

int ActCreateProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActCreateLoginPageProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActCrAddressProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActCrEmailProc(const FrameMsgHdr* hdr, void* msg, void* out);

inline constexpr uint32_t ACT_CREATE_STATES = 3;
// The wizard's children: its pages by row, and the dialogs.
enum : uint32_t {
    ACT_CREATE_CHILD_ADDRESS = 0,
    ACT_CREATE_CHILD_BOTTOM_BAR = 1,
    ACT_CREATE_CHILD_EMAIL = 5,
    ACT_CREATE_CHILD_CANCEL = 7,
    ACT_CREATE_CHILD_CREATE = 8,
    ACT_CREATE_CHILD_LOGIN = 9,
    ACT_CREATE_CHILD_NEXT = 11,
    ACT_CREATE_CHILD_PREV = 13,
    ACT_CREATE_CHILD_TITLE = 14,
    ACT_CREATE_PAGE_ROWS = 15,
    ACT_CREATE_CHILD_WAIT = 16,
    ACT_CREATE_CHILD_ERROR = 18,
    ACT_CREATE_CHILD_CONFIRM = 19,
};
enum : uint32_t {
    ACT_CREATE_TEXT_CHOICE = 78,
    ACT_CREATE_TEXT_ADDRESS = 75,
    ACT_CREATE_TEXT_EMAIL = 76,
    ACT_CREATE_TEXT_CONFIRM = 298,
};
inline constexpr uint32_t ACT_CREATE_NOTIFY_CREATE = 8;  // the choice page's Create, value 1
inline constexpr uint32_t ACT_CREATE_MSG_READ = 70;
inline constexpr uint32_t ACT_CREATE_MSG_WRITE = 71;

// The choice page.
enum : uint32_t {
    ACT_CREATE_LOGIN_CHILD_BORDER = 1,
    ACT_CREATE_LOGIN_CHILD_CREATE = 3,
    ACT_CREATE_LOGIN_CHILD_BANNER = 4,
    ACT_CREATE_LOGIN_CHILD_HEADER = 6,
};
inline constexpr uint32_t ACT_CREATE_BANNER_FILE_ID = 192400;

// The address page.
enum : uint32_t {
    ACT_CR_ADDRESS_CHILD_FIRST_TEXT = 0,
    ACT_CR_ADDRESS_CHILD_FIRST = 1,
    ACT_CR_ADDRESS_CHILD_LAST_TEXT = 2,
    ACT_CR_ADDRESS_CHILD_LAST = 3,
    ACT_CR_ADDRESS_CHILD_EXPLAIN = 4,
    ACT_CR_ADDRESS_CHILD_ADDRESS1_TEXT = 5,
    ACT_CR_ADDRESS_CHILD_ADDRESS1 = 6,
    ACT_CR_ADDRESS_CHILD_ADDRESS2_TEXT = 7,
    ACT_CR_ADDRESS_CHILD_ADDRESS2 = 8,
    ACT_CR_ADDRESS_CHILD_CITY_TEXT = 9,
    ACT_CR_ADDRESS_CHILD_CITY = 10,
    ACT_CR_ADDRESS_CHILD_POSTAL_TEXT = 11,
    ACT_CR_ADDRESS_CHILD_POSTAL = 12,
    ACT_CR_ADDRESS_CHILD_COUNTRY_TEXT = 13,
    ACT_CR_ADDRESS_CHILD_COUNTRY = 14,
    ACT_CR_ADDRESS_CHILD_BORDER = 15,
    ACT_CR_ADDRESS_CHILD_MARK = 16,
    ACT_CR_ADDRESS_CHILD_ERROR = 18,
};
// The e-mail page.
enum : uint32_t {
    ACT_CR_EMAIL_CHILD_EXPLAIN = 0,
    ACT_CR_EMAIL_CHILD_POLICY = 1,
    ACT_CR_EMAIL_CHILD_EMAIL_TEXT = 2,
    ACT_CR_EMAIL_CHILD_EMAIL = 3,
    ACT_CR_EMAIL_CHILD_VERIFY_TEXT = 4,
    ACT_CR_EMAIL_CHILD_VERIFY = 5,
    ACT_CR_EMAIL_CHILD_PASSWORD_TEXT = 6,
    ACT_CR_EMAIL_CHILD_PASSWORD = 7,
    ACT_CR_EMAIL_CHILD_PASSWORD_VERIFY_TEXT = 8,
    ACT_CR_EMAIL_CHILD_PASSWORD_VERIFY = 9,
    ACT_CR_EMAIL_CHILD_BORDER = 10,
    ACT_CR_EMAIL_CHILD_MARK_EMAIL = 11,  // the marks 11 to 14 follow the rules' order
    ACT_CR_EMAIL_CHILD_ERROR_EMAIL = 16,  // the error texts 16 to 19 likewise
    ACT_CR_EMAIL_RULES = 4,
};
// The error marks' images: the rule holds, the rule fails.
enum : uint32_t { ACT_CR_MARK_GOOD = 1, ACT_CR_MARK_BAD = 3 };
inline constexpr uint32_t ACT_CR_MARK_FILE_ID = 157942;
inline constexpr unsigned ACT_CR_PASSWORD_MIN_CHARS = 7;  // more than 6

// The pages' records (message 70; 71 writes the address page).
struct ActCrAddressRecord {
    uint32_t word;
    char16_t firstName[28];
    char16_t lastName[28];
    char16_t address1[32];
    char16_t address2[32];
    char16_t postalCode[12];
    char16_t city[28];
    char16_t country[28];  // the chosen entry's text
};
struct ActCrEmailRecord {
    char16_t email[64];
    char16_t password[101];
};

// The country list's order: "__" first, then CA, FR, DE, IT, ES, GB, US in
// that order, then the others by name ignoring case. Values are the two
// letters of the code (first in the low half). Non-zero when a belongs
// after b.
uint32_t ActCrCountryValue(const char16_t* code);
int ActCrCountryAfter(const char16_t* nameA, uint32_t valueA, const char16_t* nameB, uint32_t valueB);
