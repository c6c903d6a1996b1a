// The detection pattern catalogue, compiled once at start-up, in catalogue order.

#include <re2/re2.h>

#include <memory>
#include <vector>

#include "internal/plugins/builtinsecurity/detector.h"

namespace zuvi::builtinsecurity {
namespace {

struct Row {
  Family family;
  const char* pattern;
};

// Rows in the catalogue's order; token prefixes follow the services' published token formats.
const Row kRows[] = {
    // Private keys.
    {Family::kPrivateKey, R"(-----BEGIN (?:[A-Z0-9 ]+ )?PRIVATE KEY-----)"},
    {Family::kPrivateKey, R"(-----BEGIN PGP PRIVATE KEY BLOCK-----)"},
    {Family::kPrivateKey, R"(PuTTY-User-Key-File-[23]: )"},
    // Cloud access key identifiers.
    {Family::kToken, R"(\b(?:AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16}\b)"},
    // Source-code hosting tokens and fine-grained personal access tokens.
    {Family::kToken, R"(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,255}\b)"},
    {Family::kToken, R"(\bgithub_pat_[A-Za-z0-9_]{22,255}\b)"},
    // Personal and deploy tokens of another hosting service.
    {Family::kToken, R"(\bgl(?:pat|dt)-[A-Za-z0-9_\-]{20,}\b)"},
    // AI service API and administration keys.
    {Family::kToken, R"(\bsk-ant-(?:api|admin)[0-9]{2}-[A-Za-z0-9_\-]{20,}\b)"},
    // Another AI service's keys (project, service-account and admin keys, legacy keys).
    {Family::kToken,
     R"(\bsk-(?:(?:proj|svcacct|admin)-[A-Za-z0-9_\-]{20,}|[A-Za-z0-9]{20,}T3BlbkFJ[A-Za-z0-9]{20,}|[A-Za-z0-9_\-]{32,})\b)"},
    // Payment live secret and restricted keys.
    {Family::kToken, R"(\b(?:sk|rk)_live_[A-Za-z0-9]{20,}\b)"},
    // Webhook signing secrets.
    {Family::kToken, R"(\bwhsec_[A-Za-z0-9]{24,}\b)"},
    // Chat workspace tokens.
    {Family::kToken, R"(\bxox[abposr]-[A-Za-z0-9\-]{10,}\b)"},
    // Chat workspace incoming webhooks.
    {Family::kToken,
     R"(https://hooks\.slack\.com/services/T[A-Z0-9]{8,}/B[A-Z0-9]{8,}/[A-Za-z0-9]{16,})"},
    // Cloud API keys.
    {Family::kToken, R"(\bAIza[A-Za-z0-9_\-]{35}\b)"},
    // Package registry access tokens.
    {Family::kToken, R"(\bnpm_[A-Za-z0-9]{36}\b)"},
    // Package registry upload tokens.
    {Family::kToken, R"(\bpypi-AgEIcHlwaS5vcmc[A-Za-z0-9_\-]{50,}\b)"},
    // Container registry personal access tokens.
    {Family::kToken, R"(\bdckr_pat_[A-Za-z0-9_\-]{20,}\b)"},
    // Model hub tokens.
    {Family::kToken, R"(\bhf_[A-Za-z0-9]{30,}\b)"},
    // AI inference service keys.
    {Family::kToken, R"(\bgsk_[A-Za-z0-9]{48,}\b)"},
    // AI service keys.
    {Family::kToken, R"(\bxai-[A-Za-z0-9]{40,}\b)"},
    // E-mail delivery API keys.
    {Family::kToken, R"(\bSG\.[A-Za-z0-9_\-]{22}\.[A-Za-z0-9_\-]{43}\b)"},
    // Cloud hosting personal access tokens.
    {Family::kToken, R"(\bdop_v1_[a-f0-9]{64}\b)"},
    // Mesh network keys.
    {Family::kToken, R"(\btskey-(?:auth|api|client)-[A-Za-z0-9\-]{16,}\b)"},
    // Secrets vault service tokens.
    {Family::kToken, R"(\bhvs\.[A-Za-z0-9_\-]{24,}\b)"},
    // Cloud access key identifiers.
    {Family::kToken, R"(\bLTAI[A-Za-z0-9]{12,24}\b)"},
    // Cloud secret identifiers.
    {Family::kToken, R"(\bAKID[A-Za-z0-9]{32}\b)"},
    // HTTP authorization headers with a credential.
    {Family::kToken,
     R"((?i)\bAuthorization\s*:\s*(?:Bearer|Basic|Token)\s+[A-Za-z0-9\-._~+/]{16,}=*)"},
    // JSON Web Tokens.
    {Family::kToken, R"(\beyJ[A-Za-z0-9_\-]{8,}\.eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{16,}\b)"},
    // Connection addresses with a password (captured).
    {Family::kConnectionString,
     R"((?i)\b(?:postgres(?:ql)?|mysql|mariadb|mongodb(?:\+srv)?|rediss?|amqps?|mssql|sqlserver|clickhouse|nats|ldaps?|s?ftps?)://[^/\s:@]*:([^/\s@]{3,})@[^\s/]+)"},
    // Secret assignments (the value captured).
    {Family::kCredential,
     R"re((?i)(?:password|passwd|secret|apikey|aws_secret_access_key|api[_-]?key|access[_-]?token|auth[_-]?token|private[_-]?key|client[_-]?secret|signing[_-]?key|encryption[_-]?key|webhook[_-]?secret|db[_-]?pass|db[_-]?password|master[_-]?key|bearer[_-]?token)[A-Za-z0-9_.\-]*['"]?\s*[:=]\s*['"]?([^\s"'`,;}\]]{6,})['"]?)re"},
    // This system's own pairing tickets, as text or as ticket JSON: whoever holds one can pair a
    // device.
    {Family::kToken, R"(\bzuvi-pair:[A-Za-z0-9_\-]{16,}|"kind"\s*:\s*"zuvi-pair")"},
};

}  // namespace

const std::vector<CatalogueEntry>& Catalogue() {
  static const std::vector<std::unique_ptr<const re2::RE2>> compiled = [] {
    std::vector<std::unique_ptr<const re2::RE2>> out;
    for (const Row& row : kRows) {
      re2::RE2::Options options;
      options.set_log_errors(false);
      out.push_back(std::make_unique<const re2::RE2>(row.pattern, options));
    }
    return out;
  }();
  static const std::vector<CatalogueEntry> catalogue = [] {
    std::vector<CatalogueEntry> out;
    for (size_t i = 0; i < compiled.size(); ++i)
      out.push_back({kRows[i].family, compiled[i].get()});
    return out;
  }();
  return catalogue;
}

}  // namespace zuvi::builtinsecurity
