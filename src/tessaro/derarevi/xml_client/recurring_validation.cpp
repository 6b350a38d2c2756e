// The rules of "Recurring" requests: "Setup" describes a schedule, and the other sub types act on an existing one.

#include "tessaro/derarevi/peer_names.h"
#include "tessaro/derarevi/xml_client/validation.h"

namespace tessaro::derarevi::validation {
namespace {

constexpr std::string_view kSubTypeProcess = "Process";

// Reads `subType` without a check, so it may only be called once the sub type is known to be
// there. An amount is refused for "Cancel" alone; the other actions may carry one.
Fault checkAction(const CEXRequest& request) {
  const std::string& subType = *request.subType;
  if (subType == SubTypeRecurringCancel && request.amount) return cannotBeSpecified("Amount", subType);
  if (!request.deraReviReference) return mustBeSpecified(kGatewayReferenceElement, subType);
  if (request.hasRecurringFinalValues()) return cannotBeSpecified("RecurringFinal properties", subType);
  if (request.hasRecurringInitialValues()) return cannotBeSpecified("RecurringInitial properties", subType);
  if (request.hasRecurringRegularValues()) return cannotBeSpecified("RecurringRegular properties", subType);
  // The action date is optional. Either half of the pair is enough to get past this line, and
  // `checkDate` then receives both as they are.
  if (!request.hasRecurringActionValues()) return {};
  return checkDate("RecurringActionDate", request.recurringActionDate, request.recurringActionDateFormat);
}

/// A date and its format come together or not at all.
Fault checkScheduleDate(std::string_view name, const OptionalText& date, const OptionalText& format) {
  if (!date && !format) return {};
  if (!date || !format) return dateAndFormatRequired(name);
  return checkDate(name, date, format);
}

// A final payment only makes sense as the end of regular ones, so it needs at least one regular
// value beside it.
Fault checkFinalPayment(const CEXRequest& request) {
  if (!request.hasRecurringFinalValues()) return {};
  if (!request.hasRecurringRegularValues()) {
    return "RecurringRegular properties must be specified with RecurringFinal properties";
  }
  // An amount for the last payment needs something that says which payment is the last. A final
  // amount with 12 maximum payments passes, and so does one with an end date, but one with neither
  // of these nor a final date fails. A negative maximum counts as an end here and is refused later
  // by `checkRegularPayments`.
  const bool scheduleEnds =
      request.recurringFinalDate || request.recurringRegularEndDate || request.recurringRegularMaximumPayments != 0;
  if (request.recurringFinalAmount && !scheduleEnds) {
    return "RecurringFinalAmount must be specified with RecurringFinalDate, RecurringRegularEndDate or "
           "RecurringRegularMaximumPayments";
  }
  if (auto fault = checkAmount("RecurringFinalAmount", request.recurringFinalAmount)) return fault;
  return checkScheduleDate("RecurringFinalDate", request.recurringFinalDate, request.recurringFinalDateFormat);
}

// The amount is required as soon as any initial value is set, even a lone date format. The date is
// not: an amount by itself passes, because `checkScheduleDate` accepts a missing pair.
Fault checkInitialPayment(const CEXRequest& request) {
  if (!request.hasRecurringInitialValues()) return {};
  if (!request.hasRecurringRegularValues()) {
    return "RecurringRegular properties must be specified with RecurringInitial properties";
  }
  if (!request.recurringInitialAmount) return "RecurringInitialAmount must be specified with RecurringInitialDate";
  if (auto fault = checkAmount("RecurringInitialAmount", request.recurringInitialAmount)) return fault;
  return checkScheduleDate("RecurringInitialDate", request.recurringInitialDate, request.recurringInitialDateFormat);
}

/// Unlike the other dates, this one blames its format when either is missing.
Fault checkEndDate(const OptionalText& date, const OptionalText& format) {
  if (!date && !format) return {};
  if (!date) return invalidFormat("RecurringRegularEndDateFormat");
  // A date without a format also gets here, and it is left to `checkDate` to refuse it.
  return checkDate("RecurringRegularEndDate", date, format);
}

Fault checkRegularPayments(const CEXRequest& request) {
  // This stands before the checks of single values, so an ad hoc schedule with final values gets
  // this message even if its amount is malformed too.
  if (request.recurringRegularFrequency == Frequency::adHoc && request.hasRecurringFinalValues()) {
    return "RecurringFinal cannot be specified with RecurringRegularFrequency AdHoc";
  }
  if (auto fault = checkAmount("RecurringRegularAmount", request.recurringRegularAmount)) return fault;
  if (auto fault = checkEndDate(request.recurringRegularEndDate, request.recurringRegularEndDateFormat)) return fault;
  // 0 stands for no maximum, as in `hasRecurringRegularValues`, so it passes.
  if (request.recurringRegularMaximumPayments < 0) return "RecurringRegularMaximumPayments must be >= 0";
  return checkScheduleDate("RecurringRegularStartDate", request.recurringRegularStartDate,
                           request.recurringRegularStartDateFormat);
}

// What a setup must and must not have as a whole. A new schedule has no gateway reference yet, so
// the user's own reference is required instead.
Fault checkSetupRequirements(const CEXRequest& request) {
  const std::string& subType = *request.subType;
  if (request.amount) return cannotBeSpecified("Amount", subType);
  if (request.deraReviReference) return cannotBeSpecified(kGatewayReferenceElement, subType);
  if (!request.userReference) return mustBeSpecified("UserReference", subType);
  if (request.hasRecurringActionValues()) {
    return cannotBeSpecified("RecurringActionDate and RecurringActionDateFormat", subType);
  }
  // Amount and frequency depend on each other. An amount without a frequency fails, and so does a
  // monthly frequency without an amount. An ad hoc frequency may leave the amount out. A request
  // with neither fails on the missing amount, so a setup that passes has at least one regular
  // value.
  const Frequency frequency = request.recurringRegularFrequency;
  if (request.recurringRegularAmount && frequency == Frequency::none) {
    return mustBeSpecified("RecurringRegularFrequency", subType);
  }
  if (!request.recurringRegularAmount && frequency != Frequency::adHoc) {
    return mustBeSpecified("RecurringRegularAmount", wireText(frequency));
  }
  return {};
}

}  // namespace

Fault checkRecurring(const CEXRequest& request) {
  const OptionalText& subType = request.subType;
  if (subType == SubTypeRecurringSetup) {
    // The order decides which message a request with several faults gets. The requirements come
    // last, so a bad final date is reported before a missing user reference.
    return firstFault(request, {checkFinalPayment, checkInitialPayment, checkRegularPayments, checkSetupRequirements});
  }
  // An absent sub type equals none of these texts and ends as invalid, which is why the checks
  // above can read it without asking.
  if (subType == SubTypeRecurringAdHoc || subType == SubTypeRecurringCancel || subType == kSubTypeProcess) {
    return checkAction(request);
  }
  return invalidSubType(request);
}

}  // namespace tessaro::derarevi::validation
