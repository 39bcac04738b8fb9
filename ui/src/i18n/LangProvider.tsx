import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { readLocal, writeLocal } from "../platform/storage";
import { makeT, type Lang, type T } from "./t";

export const LANG_KEY = "ostrakon.lang";

interface LangValue {
  lang: Lang;
  setLang: (lang: Lang) => void;
  t: T;
}

const LangContext = createContext<LangValue | null>(null);

function storedLang(): Lang {
  const v = readLocal(LANG_KEY);
  return v === "en" || v === "ru" ? v : "ru";
}

export function LangProvider({ children }: { children: ReactNode }) {
  const [lang, setLang] = useState<Lang>(storedLang);
  useEffect(() => {
    document.documentElement.setAttribute("lang", lang);
    writeLocal(LANG_KEY, lang);
  }, [lang]);
  const value = useMemo(() => ({ lang, setLang, t: makeT(lang) }), [lang]);
  return <LangContext.Provider value={value}>{children}</LangContext.Provider>;
}

export function useLang(): LangValue {
  const v = useContext(LangContext);
  if (!v) throw new Error("useLang must be used within LangProvider");
  return v;
}
