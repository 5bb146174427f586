/*
 * Declares the records of one inspection report as they travel as JSON, both in request bodies and
 * as the text stored in a report row's [data] column. Each struct binds its members with
 * TARK_JSON_FIELDS, whose keys are the JSON names, case included (Inspector, Auditor, Audit_time).
 * A report_multi_template carries the product, node, people and outcome once, with its items in
 * inspection_data. ReportUnits::split and ReportUnits::unit cut the comma-separated serial and
 * result fields of a multi-unit report down to one unit each.
 */
#pragma once
// One inspection report: the blank form, the body of both submissions, the stored `data` of a
// report row and the element of the PDF queue.
#include <optional>
#include <string>
#include <vector>

#include "inspection/inspection_records.h"
#include "platform/json/record.h"

namespace tark::inspection {

// One report item: the eight fields of a template item, then the unit's result and judgment, the
// serials failing the item and the item's attachment.
struct Inspection_info_ex {
    std::string inspection_items_cn;
    std::string inspection_items_en;
    std::string inspection_rs_cn;
    std::string inspection_rs_en;
    std::string inspection_scheme_cn;
    std::string inspection_scheme_en;
    std::string inspection_type;
    std::vector<Inspection_result> result_contain;  // null when empty
    // In a multi-unit submission, one comma-separated part per serial of the report, or empty;
    // ReportUnits::split rejects the report when the count differs, and each unit keeps only its
    // own part.
    std::string result;
    // Set by ReportUnits::unit to kItemFailed or kItemPassed from the item's serial_sets, whatever
    // the submission sent.
    std::string if_ok;
    // The item's fail list: the comma-separated serials that failed this item, matched whole.
    std::string serial_sets;
    std::string attach_file;
    // These keys are also the names inside the stored [data] text that ledgers hand back, so
    // renaming one changes what earlier rows and clients see.
    TARK_JSON_FIELDS(json::F("inspection_items_cn", &Inspection_info_ex::inspection_items_cn),
                     json::F("inspection_items_en", &Inspection_info_ex::inspection_items_en),
                     json::F("inspection_rs_cn", &Inspection_info_ex::inspection_rs_cn),
                     json::F("inspection_rs_en", &Inspection_info_ex::inspection_rs_en),
                     json::F("inspection_scheme_cn", &Inspection_info_ex::inspection_scheme_cn),
                     json::F("inspection_scheme_en", &Inspection_info_ex::inspection_scheme_en),
                     json::F("inspection_type", &Inspection_info_ex::inspection_type),
                     json::F("result_contain", &Inspection_info_ex::result_contain),
                     json::F("result", &Inspection_info_ex::result), json::F("if_ok", &Inspection_info_ex::if_ok),
                     json::F("serial_sets", &Inspection_info_ex::serial_sets),
                     json::F("attach_file", &Inspection_info_ex::attach_file))
};

struct report_multi_template {
    // Stored as [p_name] and, with serial_sets, is the key that the PDF loop and the submissions
    // use to find a unit's rows.
    std::string p_name_cn;
    std::string p_name_en;
    std::string p_ibase_cn;
    std::string p_ibase_en;
    std::string time;
    std::string inspection_node;
    // Comma-separated serials of the units on submission; after the split each unit holds exactly
    // one.
    std::string serial_sets;
    std::vector<Inspection_info_ex> inspection_data;
    std::string fin_result;
    std::string non_conformity_treatment;
    std::string Inspector;
    std::string Auditor;
    // post_report_s replaces it with today's date whenever Auditor is not empty.
    std::string Audit_time;
    TARK_JSON_FIELDS(json::F("p_name_cn", &report_multi_template::p_name_cn),
                     json::F("p_name_en", &report_multi_template::p_name_en),
                     json::F("p_ibase_cn", &report_multi_template::p_ibase_cn),
                     json::F("p_ibase_en", &report_multi_template::p_ibase_en),
                     json::F("time", &report_multi_template::time),
                     json::F("inspection_node", &report_multi_template::inspection_node),
                     json::F("serial_sets", &report_multi_template::serial_sets),
                     json::F("inspection_data", &report_multi_template::inspection_data),
                     json::F("fin_result", &report_multi_template::fin_result),
                     json::F("non_conformity_treatment", &report_multi_template::non_conformity_treatment),
                     json::F("Inspector", &report_multi_template::Inspector),
                     json::F("Auditor", &report_multi_template::Auditor),
                     json::F("Audit_time", &report_multi_template::Audit_time))
};

}  // namespace tark::inspection
