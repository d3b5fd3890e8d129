// What the sign-in dialog's forms hold while one is shown: the typed values,
// the three send-code countdowns and the notice. Everything is dropped when
// the dialog closes or changes form; a notice meant for the next form can be
// carried over.

import { useRef, useState } from "react";

import { useCountdown } from "./fields";
import type { AuthModalMode } from "./types";

interface SecondFactor {
  required: boolean;
  factor: "totp" | "sms";
  maskedTarget: string;
}

export interface FormState {
  identifier: string;
  password: string;
  confirm: string;
  currentPassword: string;
  displayName: string;
  code: string;
  oldCode: string;
  codeCountdown: number;
  oldCodeCountdown: number;
  secondCountdown: number;
  maskedTarget: string;
  oldMaskedTarget: string;
  notice: string | null;
  totpStep: 1 | 2 | 3;
  secret: string;
  otpauthUri: string;
  appCode: string;
  backupCodes: string[];
  agreed: boolean;
  second: SecondFactor;
  secondCode: string;
}

const blankForm = (notice: string | null = null): FormState => ({
  identifier: "",
  password: "",
  confirm: "",
  currentPassword: "",
  displayName: "",
  code: "",
  oldCode: "",
  codeCountdown: 0,
  oldCodeCountdown: 0,
  secondCountdown: 0,
  maskedTarget: "",
  oldMaskedTarget: "",
  notice,
  totpStep: 1,
  secret: "",
  otpauthUri: "",
  appCode: "",
  backupCodes: [],
  agreed: false,
  second: { required: false, factor: "sms", maskedTarget: "" },
  secondCode: "",
});

type Countdown = "codeCountdown" | "oldCodeCountdown" | "secondCountdown";

export interface AuthForm {
  form: FormState;
  patch(fields: Partial<FormState>): void;
  update(change: (current: FormState) => FormState): void;
  // A notice for the form that the dialog switches to next.
  carryNotice(notice: string | null): void;
}

// formKey is the shown form (null while the dialog is closed); a new key
// starts a blank form.
export function useAuthForm(formKey: AuthModalMode | null): AuthForm {
  const [form, setForm] = useState<FormState>(() => blankForm());
  const carried = useRef<string | null>(null);
  const [shownKey, setShownKey] = useState<AuthModalMode | null>(formKey);
  if (shownKey !== formKey) {
    setShownKey(formKey);
    setForm(blankForm(carried.current));
    carried.current = null;
  }

  const tick = (field: Countdown) => () => setForm((f) => ({ ...f, [field]: Math.max(0, f[field] - 1) }));
  useCountdown(form.codeCountdown, tick("codeCountdown"));
  useCountdown(form.oldCodeCountdown, tick("oldCodeCountdown"));
  useCountdown(form.secondCountdown, tick("secondCountdown"));

  return {
    form,
    patch: (fields) => setForm((current) => ({ ...current, ...fields })),
    update: setForm,
    carryNotice: (notice) => {
      carried.current = notice;
    },
  };
}
