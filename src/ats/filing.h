// The pieces of a filing around its note: the transcript attachment, the id Zoho Recruit gives a created
// record, and the removal of earlier filings once a new one is in place.
//
// Every request goes to recruit_api_base() + its path with "Authorization: Zoho-oauthtoken " + the token,
// 30 s each, never retried. Ids go into paths percent-encoded and into queries form-encoded.
// Threads: the pusher's thread; blocking requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ats/push_status.h"
#include "base/result.h"

namespace parlavine::ats {

// data[0].details.id of a "created" answer when it is a JSON text; nothing for anything else.
std::optional<std::string> created_record_id(std::string_view body);

// Uploads the transcript as the part "file" (text/plain, `file_name`) beside "attachments_category" =
// "Others"; the new attachment's id (maybe none), or "Couldn't reach Zoho Recruit: " + cause, or
// "Attaching the transcript failed (" + status + "): " + body.
Result<std::optional<std::string>> attach_transcript(const std::string& token, const std::string& candidate_id,
                                                     const std::string& file_name, std::string transcript);

// Deletes each filing's note and, with its candidate, its attachment (two requests through one client).
// An answer in 200-299 or 404 (already gone) counts as deleted; what could not be deleted comes back, so
// that a later push tries again.
std::vector<Filing> delete_previous_push(const std::string& token, const std::vector<Filing>& filings);

// "Authorization" header value.
std::string zoho_auth_header(const std::string& token);

}  // namespace parlavine::ats
