#pragma once
// The program-file cache: an in-memory copy of `plan_file`, keyed by the product number followed
// directly by the plan name, loaded by its loop at start and refreshed after every upload; read by
// the task list.
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "platform/json/record.h"

namespace tark::basic_data {

// One program-file row.
struct plan_file {
    int32_t ID = 0;
    std::string P_id;
    std::string P_name;
    std::string Plan_name;
    std::string Plan_process_file;
    std::string Filing_time;
    std::string Filing_user;
    std::string Project_file;
    std::string P_filing_time;
    TARK_JSON_FIELDS(json::F("id", &plan_file::ID), json::F("p_id", &plan_file::P_id),
                     json::F("p_name", &plan_file::P_name), json::F("plan_name", &plan_file::Plan_name),
                     json::F("plan_process_file", &plan_file::Plan_process_file),
                     json::F("filing_time", &plan_file::Filing_time), json::F("filing_user", &plan_file::Filing_user),
                     json::F("project_file", &plan_file::Project_file),
                     json::F("p_filing_time", &plan_file::P_filing_time))
};

// file_cache_data with file_cache_lock.
class FileCache {
public:
    // Under the read lock.
    std::optional<plan_file> find(const std::string& key) const {
        std::shared_lock lk(file_cache_lock);
        auto it = file_cache_data.find(key);
        if (it == file_cache_data.end()) return std::nullopt;
        return it->second;
    }
    // Under the write lock; entries are added or replaced, never removed.
    void store(const std::string& key, plan_file f) {
        std::unique_lock lk(file_cache_lock);
        file_cache_data[key] = std::move(f);
    }
    size_t size() const {
        std::shared_lock lk(file_cache_lock);
        return file_cache_data.size();
    }

private:
    mutable std::shared_mutex file_cache_lock;
    std::unordered_map<std::string, plan_file> file_cache_data;
};

}  // namespace tark::basic_data
