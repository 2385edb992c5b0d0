// The "/auth" route: the saved stores, the connect form or the verification,
// as the store context's step says.
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { ShieldIcon } from "lucide-react";
import { useStore } from "../stores";
import { loadCurrentStoreId } from "../stores/storeService";
import { paths } from "../routing/paths";
import { AuthBackdrop } from "./AuthBackdrop";
import { ConnectStoreForm } from "./ConnectStoreForm";
import { StorePicker } from "./StorePicker";
import { VerifyingStore } from "./VerifyingStore";

export function AuthScreen() {
  const s = useStore();
  const navigate = useNavigate();
  const [lastOpenedId, setLastOpenedId] = useState<string | null>(null);

  useEffect(() => {
    if (s.currentStore) navigate(paths.dashboard, { replace: true });
  }, [s.currentStore, navigate]);

  useEffect(() => {
    void loadCurrentStoreId().then(setLastOpenedId);
  }, [s.stores]);

  if (s.authStep === "select") {
    return (
      <AuthBackdrop>
        <StorePicker
          stores={s.stores}
          lastOpenedId={lastOpenedId}
          onSelectStore={(id) => void s.switchStore(id)}
          onAddNewStore={() => s.setAuthStep("connect")}
          onRemoveStore={s.removeStore}
        />
      </AuthBackdrop>
    );
  }
  if (s.authStep === "connecting" && s.connectingCredentials) {
    return (
      <AuthBackdrop>
        <VerifyingStore
          domain={s.connectingCredentials.domain}
          token={s.connectingCredentials.token}
          onSuccess={s.handleAuthSuccess}
          onFailure={s.handleAuthFailure}
        />
      </AuthBackdrop>
    );
  }
  return (
    <AuthBackdrop
      footer={
        <span className="inline-flex items-center gap-1.5">
          <ShieldIcon className="size-3.5" /> Read &amp; write product scopes · credentials live in your OS keychain
        </span>
      }
    >
      <ConnectStoreForm
        errorMsg={s.authError}
        prefilledShop={s.prefilledShop}
        onBack={() => {
          if (s.stores.length > 0) s.setAuthStep("select");
        }}
        onConnect={s.connectStore}
      />
    </AuthBackdrop>
  );
}
